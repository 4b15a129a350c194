/*
 * Answers the platform calls through POSIX and /proc, and sets fixed malloc thresholds where glibc
 * is in use. reserve_stdout and restore_stdout form a pair: the first moves the real output to a
 * new descriptor and aims descriptor 1 at standard error, the second undoes that and closes the
 * descriptor. Both flush stdio first, so text already buffered goes where it was headed when
 * printed.
 */
#include <fcntl.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/platform.h"

namespace vb {

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

void prepare_standard_streams() {}

Result<int, std::string> reserve_stdout() {
  std::fflush(stdout);
  // The minimum of 3 keeps the duplicate off the standard descriptors, and CLOEXEC keeps it out of
  // programs started by exec.
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Err(std::string("stdout: ") + std::strerror(errno));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    // Saved first because close may change errno.
    const int err = errno;
    ::close(fd);
    return Err(std::string("stdout: ") + std::strerror(err));
  }
  return fd;
}

void restore_stdout(int reserved) {
  std::fflush(stdout);
  ::dup2(reserved, STDOUT_FILENO);
  ::close(reserved);
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

void keep_freed_memory() {
#if defined(__GLIBC__)
  // Where glibc's own adjustment ends up after the first large buffer is
  // freed, fixed from the start (fixed values also stop the adjustment).
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace vb
