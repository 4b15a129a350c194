// BridgeContext: what one run (a command, or a whole MCP session) works
// with: the folder and database found at start, the open Store, and the
// recipient cap. Built once; operations use its Store one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "store/store.h"

namespace vb {

struct BridgeContext {
  std::filesystem::path home;
  std::filesystem::path database;
  std::string resolved_via;
  Store store;
  std::uint32_t max_recipients = 25;
};

// What every operation returns: one JSON value or one error message.
using OpResult = Result<Json, std::string>;

// A path as displayed text (characters that cannot be shown become U+FFFD).
std::string display_path(const std::filesystem::path& path);

}  // namespace vb
