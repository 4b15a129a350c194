// The MCP session loop over two file descriptors: reads lines from one,
// writes one compact JSON answer line per request to the other, strictly one
// request at a time. Tool calls are delegated, so the loop itself needs no
// BridgeContext. Runs as one coroutine; not for concurrent use.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "actions/call_control.h"
#include "common/error.h"
#include "common/json.h"
#include "imap/operations.h"
#include "mcp/protocol.h"

namespace vb {

// Runs one tool call and returns its tool result. `control` lives until the
// returned task ends; the runner passes it to the operation.
using ToolRunner = std::function<Task<Json>(ToolCallRequest call, const CallControl& control)>;

// Longest input line kept; a longer one is answered with a parse error and
// the session goes on.
inline constexpr std::size_t kMaxLineBytes = 32 * 1024 * 1024;

// Serves until end of input (success) or a failure: "stdin: {cause}" (read
// error or a line that is not valid UTF-8), "stdout: {cause}".
Task<Result<void, std::string>> serve_lines(int in_fd, int out_fd, ToolRunner run_tool,
                                            std::size_t max_line = kMaxLineBytes);

}  // namespace vb
