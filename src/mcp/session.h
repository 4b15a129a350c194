// The MCP session loop over two file descriptors: reads lines from one and
// writes one compact JSON line per answer or notification to the other.
// Tool calls run concurrently, each as its own task on a strand of the
// session's executor, so pings, listings and calls for other accounts are
// answered while a call waits on the network; answers may come out of
// order, each with its request's id. A cancelled call stops and is never
// answered. Lines are written whole, one at a time. Tool calls are
// delegated, so the loop itself needs no BridgeContext. Runs as one
// coroutine; its calls may resume on any thread of the executor.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "actions/call_control.h"
#include "common/error.h"
#include "common/json.h"
#include "imap/operations.h"
#include "mcp/protocol.h"

namespace vb {

// Runs one tool call and returns its tool result. Called on the session's
// reader before the call starts; `control` lives until the returned task
// ends, and the runner passes it to the operation.
using ToolRunner = std::function<Task<Json>(ToolCallRequest call, const CallControl& control)>;

// Longest input line kept; a longer one is answered with a parse error and
// the session goes on.
inline constexpr std::size_t kMaxLineBytes = 32 * 1024 * 1024;

struct SessionOptions {
  std::size_t max_line = kMaxLineBytes;
  // At the end of input, how long calls still running may take to finish
  // and be answered; the rest are cancelled unanswered.
  std::chrono::milliseconds grace{10000};
  // Calls running at once; reading pauses while this many are running.
  std::size_t max_calls = 64;
  // Progress notifications of one call come at most this often (the final
  // one, with done equal to total, always comes).
  std::chrono::milliseconds progress_interval{100};
};

// Serves until end of input (success) or a failure: "stdin: {cause}" (read
// error), "stdout: {cause}" (write error, after which nothing more is
// written and running calls are cancelled).
Task<Result<void, std::string>> serve_lines(int in_fd, int out_fd, ToolRunner run_tool,
                                            SessionOptions options = {});

}  // namespace vb
