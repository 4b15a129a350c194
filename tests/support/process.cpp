/*
 * Starts child programs with fork and exec, and probes loopback ports. run_command connects three
 * pipes, lets pump feed the input and collect both outputs until they close, and then reaps the
 * child; run_checked turns a nonzero status into an exception. spawn_background returns at once,
 * and its caller owes the pid a stop_background, which also reaps it. Argument arrays are built
 * before fork, so the child does little besides dup2 and exec.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace vb::test {
namespace {

// The pointers borrow from argv, which must outlive the result; exec needs the closing null.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Moves data between the parent and the child's three pipes until both
// output pipes are closed.
void pump(int in_fd, int out_fd, int err_fd, const std::string& input, CommandResult& result) {
  std::size_t written = 0;
  // With nothing to send, closing at once gives the child end of input; poll ignores an entry
  // whose descriptor is -1.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A failed write, as when the child has closed its input, ends the feeding but not the
      // reading of its output.
      if (n < 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    int* fdp[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (*fdp[i] < 0 || !(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(*fdp[i], buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(*fdp[i]);
        *fdp[i] = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from holding the write end of its own input, which would hide
  // end of file from it. The dup2 copies on 0 to 2 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  }
  auto args = c_argv(argv);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork: " + std::string(strerror(errno)));
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent; 127 is the shell's
    // status for a command not found.
    _exit(127);
  }
  // Unless the parent drops its copies of the write ends, pump never sees the outputs close.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child that exits before reading its input must not kill us.
  signal(SIGPIPE, SIG_IGN);
  CommandResult result;
  pump(in[1], out[0], err[0], input, result);
  result.status = wait_status(pid);
  return result;
}

std::string run_checked(const std::vector<std::string>& argv, const std::string& input) {
  CommandResult r = run_command(argv, input);
  if (r.status != 0) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    throw std::runtime_error(line + " failed (" + std::to_string(r.status) + "): " + r.err +
                             r.out);
  }
  return r.out;
}

pid_t spawn_background(const std::vector<std::string>& argv, const std::string& log_path) {
  int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log < 0 || null_in < 0) throw std::runtime_error("open " + log_path + ": " + strerror(errno));
  auto args = c_argv(argv);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork: " + std::string(strerror(errno)));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would come; a changed parent pid
    // reveals that case.
    if (getppid() != parent) _exit(1);
    dup2(null_in, 0);
    dup2(log, 1);
    dup2(log, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(log);
  close(null_in);
  return pid;
}

void stop_background(pid_t pid) {
  // kill with 0 or -1 would signal a whole process group or nearly every process.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // 100 checks 50 ms apart allow about 5 seconds before SIGKILL. ECHILD means there is no such
  // child left to reap.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  wait_status(pid);
}

unsigned short free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port: " + std::string(strerror(errno)));
  }
  close(fd);
  return ntohs(addr.sin_port);
}

bool loopback_port_open(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // The probe is a real connection, so a server listening there sees a client that connects and
  // leaves.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace vb::test
