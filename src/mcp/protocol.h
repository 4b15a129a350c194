// The JSON-RPC layer of the MCP server, without any I/O: turns one input
// line into nothing (blank line or notification), a finished answer line, a
// tool call for the session to run and wrap with tool_call_answer, or the
// cancellation of a call in flight. The session's negotiated revision is
// kept in a ProtocolState the caller owns. Pure functions; safe to call from
// any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "actions/call_control.h"
#include "common/json.h"
#include "mcp/revision.h"

namespace vb {

// Lines nesting arrays and objects deeper than this are refused with a parse
// error before the JSON reader sees them, so no recursion over a hostile
// value (parsing, copying, rendering, destruction) can exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// What the session remembers between lines: the revision `initialize`
// settled on (the newest until a client asks for another).
struct ProtocolState {
  Revision revision = kNewestRevision;
};

// A `tools/call` request, ready to run.
struct ToolCallRequest {
  Json id;
  std::string name;  // empty when the client sent none
  Json arguments;    // an empty object when the client sent none
  // params._meta.progressToken when it is a string or an integer.
  std::optional<Json> progress_token;
  Revision revision = kNewestRevision;
};

// A `notifications/cancelled` for the request with this id.
struct CancelRequest {
  Json request_id;
};

struct NoAnswer {};

// What one line asks of the session.
using LineAction = std::variant<NoAnswer, std::string, ToolCallRequest, CancelRequest>;

// Handles one line (without its line feed; a trailing carriage return is
// allowed and ignored like any surrounding white space). Never throws.
LineAction handle_line(std::string_view line, ProtocolState& state);

// The answer line (compact JSON, no line feed) carrying a tool result.
std::string tool_call_answer(const Json& id, const Json& tool_result);

// The -32700 answer for a line that could not be parsed (id null).
std::string parse_error_answer(std::string_view cause);

// A `notifications/progress` line for a call's progress token; the message
// is left out for revisions that do not define it, and when empty.
std::string progress_notification(const Json& token, const ProgressReport& report,
                                  Revision revision);

// The nesting depth of arrays and objects in JSON text, counting only
// brackets outside strings; stops counting once `limit` is exceeded.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

}  // namespace vb
