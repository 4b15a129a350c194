#include "mcp/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#include "mcp/session.h"
#include "mcp/tools.h"

namespace vb {
namespace {

// Standard output belongs to the protocol alone. The real descriptor is
// duplicated for the session's answers and descriptor 1 is pointed at
// standard error, so anything a library prints to stdout lands on stderr
// instead of corrupting the protocol stream. Restored when the session ends.
class ProtocolOutput {
 public:
  ProtocolOutput() {
    std::cout.flush();
    std::fflush(stdout);
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) {
      error_ = std::string("stdout: ") + std::strerror(errno);
      return;
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      error_ = std::string("stdout: ") + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ProtocolOutput() {
    if (fd_ < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(fd_, STDOUT_FILENO);
    ::close(fd_);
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
  std::string banner = "vornel-bridge mcp: serving " + display_path(context.database) + " (" +
                       context.resolved_via + ")\n";
  std::cerr << banner << std::flush;
}

}  // namespace

Task<Result<void, std::string>> run_mcp_server(BridgeContext& context) {
  // A client that goes away must end the session with "stdout: ..." rather
  // than kill the process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  write_banner(context);
  ProtocolOutput output;
  if (output.fd() < 0) co_return Err(output.error());
  ToolRunner run_tool = [&context](std::string name, Json arguments) -> Task<Json> {
    return call_tool(context, std::move(name), std::move(arguments));
  };
  co_return co_await serve_lines(STDIN_FILENO, output.fd(), std::move(run_tool));
}

}  // namespace vb
