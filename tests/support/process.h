// Small helpers for test support code that runs command-line tools: run a
// program to completion with optional standard input and capture its output,
// or start one in the background. Thread-compatible (no shared state).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vb::test {

struct CommandResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] (looked up in PATH) with the arguments, feeding `input` to its
// standard input; waits for it to end.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = {});

// Same, but throws std::runtime_error naming the command and its error
// output unless it exits with status 0. Returns standard output.
std::string run_checked(const std::vector<std::string>& argv, const std::string& input = {});

// Starts argv[0] in the background with standard input from /dev/null and
// both output streams appended to `log_path`. The child gets SIGTERM when
// the starting thread's process dies, so it never outlives a crashed test.
pid_t spawn_background(const std::vector<std::string>& argv, const std::string& log_path);

// Sends SIGTERM to a child started by spawn_background and reaps it,
// escalating to SIGKILL after a few seconds.
void stop_background(pid_t pid);

// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned short free_loopback_port();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool loopback_port_open(unsigned short port);

}  // namespace vb::test
