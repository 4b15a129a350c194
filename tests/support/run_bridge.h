// Runs the built vornel-bridge executable as a child process, for end-to-end
// tests: arguments, extra environment, optional standard input; captures
// both output streams and the exit status. Kills the child after a timeout.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vb::test {

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal or timeout
  std::string out;
  std::string err;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // set (added to the parent's environment)
  std::vector<std::string> unset_env;      // removed from the environment
  std::optional<std::string> stdin_data;
  int timeout_seconds = 120;
  std::string binary;  // defaults to the built vornel-bridge
};

RunResult run_bridge(const std::vector<std::string>& args, const RunOptions& options = {});

// The command that starts the program under test, used when RunOptions::binary
// is empty: the built binary, or, when the environment variable
// VB_WINDOWS_EXE names the cross-built vornel-bridge.exe, wine and that exe
// (so the same end-to-end tests run a second time against the Windows build).
std::vector<std::string> bridge_command();

// True when the tests drive the Windows exe (VB_WINDOWS_EXE is set).
bool testing_windows_exe();

// The program running in the background with its standard streams on pipes,
// for tests that talk to it turn by turn (the MCP server): write a line,
// read the answers as they come, close standard input, wait for the exit.
// Killed when the object dies while it still runs. Not thread-safe.
class BridgeProcess {
 public:
  BridgeProcess(const std::vector<std::string>& args, const RunOptions& options = {});
  ~BridgeProcess();
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  // Writes a line and its line feed to standard input.
  void send(const std::string& line);
  // The next line of standard output without its line feed; nothing when
  // none came within the time or the output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  void close_stdin();
  // The exit status; -1 when it did not end within the time (it is then
  // killed) or was killed by a signal.
  int wait(std::chrono::milliseconds timeout);
  // Standard error as read so far.
  const std::string& err() const { return err_; }

 private:
  // Reads whatever arrives within the time into the buffers; false when
  // standard output has ended.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  bool out_open_ = true;
};

}  // namespace vb::test
