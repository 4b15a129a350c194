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

}  // namespace vb::test
