/*
 * Runs the program under test, natively or through wine, with a controlled environment and its
 * standard streams on pipes. spawn does the shared work: it picks the command, builds the argument
 * and environment arrays, forks and returns the parent's pipe ends. run_bridge feeds one input,
 * collects output under a deadline and returns a result, while BridgeProcess keeps the child for a
 * dialogue and buffers its output between calls. Both read stderr along with stdout, since a full
 * pipe would block the child.
 */
#include "run_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vb::test {
namespace {

// Names in options.env are dropped from the inherited list first, so that each has one entry:
// PATH=/bin with env PATH=/x gives only PATH=/x. A name in both unset_env and env is still set,
// because env is appended last.
std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool drop = options.env.count(name) > 0;
    for (const auto& u : options.unset_env) drop = drop || u == name;
    if (!drop) env.push_back(entry);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

std::vector<std::string> split_path(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = list.find(':', start);
    // For the last item colon is npos, and the oversized length is cut at the end of the string.
    // "a:b" gives a and b; an empty list gives one empty item.
    out.push_back(list.substr(start, colon - start));
    if (colon == std::string::npos) return out;
    start = colon + 1;
  }
}

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The full path of a program found on PATH (execve does not search).
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const auto& dir : split_path(path ? path : "/usr/bin:/bin")) {
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

}  // namespace

bool testing_windows_exe() {
  const char* exe = std::getenv("VB_WINDOWS_EXE");
  return exe && *exe;
}

std::vector<std::string> bridge_command() {
  if (testing_windows_exe()) return {on_path("wine"), std::getenv("VB_WINDOWS_EXE")};
  return {VB_BINARY};
}

namespace {

// A started bridge process and our ends of its standard streams.
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

// Starts the bridge (or options.binary) with `args` and the test
// environment, its standard streams on pipes.
Child spawn(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv_store =
      options.binary.empty() ? bridge_command() : std::vector<std::string>{options.binary};
  // A copy, since the insert below can reallocate and would leave a reference to front() dangling.
  // The pointer arrays are built after the insert for the same reason.
  const std::string binary = argv_store.front();
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<std::string> env_store = child_environment(options);
  auto argv = pointers(argv_store);
  auto envp = pointers(env_store);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  return Child{pid, in[1], out[0], err[0]};
}

}  // namespace

RunResult run_bridge(const std::vector<std::string>& args, const RunOptions& options) {
  const Child child = spawn(args, options);
  const pid_t pid = child.pid;
  int to_child = child.in;

  std::string input = options.stdin_data.value_or("");
  std::size_t written = 0;
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  } else {
    // A blocking write of a large input could wait on a child that is itself stuck writing output
    // nobody reads. Non-blocking, a write takes what fits: with 65536 bytes free and 100000 to
    // send, 34464 remain for later rounds.
    fcntl(to_child, F_SETFL, O_NONBLOCK);
  }

  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool out_open = true, err_open = true, timed_out = false;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    // Closed streams are left out, so positions shift: with stdout closed and the other two open,
    // err_i is 0, in_i is 1 and out_i stays -1, which drain skips.
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) fds[out_i = n++] = {child.out, POLLIN, 0};
    if (err_open) fds[err_i = n++] = {child.err, POLLIN, 0};
    if (to_child >= 0) fds[in_i = n++] = {to_child, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    if (poll(fds, n, static_cast<int>(left.count())) < 0) continue;
    auto drain = [&](int idx, int fd, std::string& sink, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<std::size_t>(got));
      } else {
        open = false;
      }
    };
    drain(out_i, child.out, result.out, out_open);
    drain(err_i, child.err, result.err, err_open);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(to_child, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0 || written == input.size()) {
        close(to_child);
        to_child = -1;
      }
    }
  }
  if (to_child >= 0) close(to_child);
  close(child.out);
  close(child.err);
  // A timed-out child is killed first, as waitpid would otherwise block on it. The status is then
  // -1, and output gathered so far is kept.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = (!timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

BridgeProcess::BridgeProcess(const std::vector<std::string>& args, const RunOptions& options) {
  const Child child = spawn(args, options);
  pid_ = child.pid;
  in_ = child.in;
  out_fd_ = child.out;
  err_fd_ = child.err;
}

BridgeProcess::~BridgeProcess() {
  // pid_ is -1 once wait has reaped the child, so no signal goes to a number the system may have
  // reused.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

void BridgeProcess::send(const std::string& line) {
  std::string bytes = line + "\n";
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t put = write(in_, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw std::runtime_error("writing to the program failed");
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Does one round of reading and returns whether stdout is still open, not whether anything
// arrived, so a timeout also gives true while it is open.
bool BridgeProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return out_open_;
  char buf[65536];
  if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
    ssize_t got = read(err_fd_, buf, sizeof buf);
    if (got > 0) err_.append(buf, static_cast<std::size_t>(got));
  }
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    ssize_t got = read(out_fd_, buf, sizeof buf);
    if (got > 0) {
      out_.append(buf, static_cast<std::size_t>(got));
    } else {
      out_open_ = false;
    }
  }
  return out_open_;
}

std::optional<std::string> BridgeProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the clock is checked, so a line already received is returned
    // even with a zero timeout. Text without a newline stays in out_ and is not returned, even at
    // end of output.
    if (auto lf = out_.find('\n'); lf != std::string::npos) {
      std::string line = out_.substr(0, lf);
      out_.erase(0, lf + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(left)) return std::nullopt;
  }
}

void BridgeProcess::close_stdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

int BridgeProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    // Reading while waiting lets a child with much left to write finish and exit; its stdout stays
    // in out_ for read_line.
    pump(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vb::test
