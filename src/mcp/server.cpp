#include "mcp/server.h"

#include <iostream>
#include <utility>

#include "common/text.h"
#include "platform/platform.h"
#include "mcp/session.h"
#include "mcp/tools.h"

namespace vb {
namespace {

// Standard output belongs to the protocol alone: the session writes to a
// duplicate of the real descriptor while descriptor 1 points at standard
// error, so anything a library prints cannot corrupt the protocol stream.
// Restored when the session ends.
class ProtocolOutput {
 public:
  ProtocolOutput() {
    std::cout.flush();
    if (auto fd = reserve_stdout()) {
      fd_ = *fd;
    } else {
      error_ = fd.error();
    }
  }
  ~ProtocolOutput() {
    if (fd_ < 0) return;
    std::cout.flush();
    restore_stdout(fd_);
  }
  ProtocolOutput(const ProtocolOutput&) = delete;
  ProtocolOutput& operator=(const ProtocolOutput&) = delete;

  int fd() const { return fd_; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

void write_banner(const BridgeContext& context) {
  std::string banner = "vornel-bridge mcp: serving " +
                       escape_for_terminal(display_path(context.database) + " (" +
                                       context.resolved_via + ")") +
                       "\n";
  std::cerr << banner << std::flush;
}

}  // namespace

Task<Result<void, std::string>> run_mcp_server(BridgeContext& context) {
  // A client that goes away must end the session with "stdout: ..." rather
  // than kill the process.
  ignore_broken_pipe();
  write_banner(context);
  ProtocolOutput output;
  if (output.fd() < 0) co_return Err(output.error());
  // Each call gets its own copy of the context, made here before the call
  // starts: it shares the Store and carries the call's control.
  ToolRunner run_tool = [&context](ToolCallRequest call, const CallControl& control) -> Task<Json> {
    BridgeContext own = context;
    own.control = &control;
    return call_tool(std::move(own), std::move(call.name), std::move(call.arguments),
                     call.revision);
  };
  co_return co_await serve_lines(0 /* standard input */, output.fd(), std::move(run_tool));
}

}  // namespace vb
