// BridgeContext: what one operation works with: the folder and database
// found at start, the open Store, the recipient cap, the network inactivity
// limit, and the link to the caller (cancellation and progress). Built once
// per run; an MCP session gives each tool call its own copy, which shares
// the Store (safe from any thread) and carries that call's CallControl.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "actions/call_control.h"
#include "common/error.h"
#include "common/json.h"
#include "common/progress.h"
#include "net/limits.h"
#include "store/store.h"

namespace vb {

struct BridgeContext {
  std::filesystem::path home;
  std::filesystem::path database;
  std::string resolved_via;
  Store store;
  std::uint32_t max_recipients = 25;
  // The longest wait for the network without progress (VORNEL_TIMEOUT_SECONDS).
  std::chrono::seconds timeout = net::kDefaultTimeout;
  // The caller's link to this operation, or null when the caller can
  // neither cancel nor follow it (the command line).
  const CallControl* control = nullptr;
};

// The error of an operation that stopped because its caller cancelled it.
// The MCP session sends no answer for such a call, so nobody reads it.
inline constexpr const char* kCancelledText = "cancelled by the client";

// Whether the caller has cancelled this operation. Check it at safe points:
// before each step that changes something (a move, a flag change, a send)
// and between the items of a long job; on true, return
// Err(std::string(kCancelledText)). Waits for the network are cut short by
// the runtime's own cancellation, except inside uninterrupted steps
// (common/uninterrupted.h), so no check is needed around them.
bool call_cancelled(const BridgeContext& context);

// Tells the caller how far a long job has come, when it listens; otherwise
// does nothing. Report units that mean something to a user (bytes, messages,
// folders), with `done` growing; give `total` when it is known.
void report_progress(const BridgeContext& context, double done,
                     std::optional<double> total = std::nullopt, std::string message = {});

// The same for lower layers that count units but know no context: an
// empty function when nobody listens (so the layer can skip counting).
UnitProgress progress_callback(const BridgeContext& context, std::string message = {});

// What every operation returns: one JSON value or one error message.
using OpResult = Result<Json, std::string>;

// A path as displayed text (characters that cannot be shown become U+FFFD).
std::string display_path(const std::filesystem::path& path);

}  // namespace vb
