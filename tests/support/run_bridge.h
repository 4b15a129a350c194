// Runs the built vornel-bridge executable as a child process, for end-to-end
// tests: arguments, extra environment, optional standard input; captures
// both output streams and the exit status. Kills the child after a timeout.
#pragma once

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

}  // namespace vb::test
