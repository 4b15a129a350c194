/*
 * Finds the Downloads folder from the environment and provides the steps of saving a file:
 * exclusive creation, flushing to disk with closing, and renaming without replacing. The caller
 * owns the FILE* from create_new_file until commit_file closes it. Failed system calls are
 * reported as strerror text.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/user_dirs.h"

namespace vb {

std::optional<std::filesystem::path> downloads_folder() {
  const auto home = env_var("HOME");
  if (!home || home->empty()) return std::nullopt;
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
  const auto config = env_var("XDG_CONFIG_HOME");
  const std::filesystem::path dirs_file =
      (config && !config->empty() && config->front() == '/' ? std::filesystem::path(*config)
                                                             : std::filesystem::path(*home) /
                                                                   ".config") /
      "user-dirs.dirs";
  if (auto text = read_file(dirs_file.string())) {
    if (auto folder = user_dir(text.value(), "XDG_DOWNLOAD_DIR", *home)) return *folder;
  }
  return std::filesystem::path(*home) / "Downloads";
}

Result<std::FILE*, std::string> create_new_file(const std::filesystem::path& path) {
  // O_EXCL makes the existence check and the creation one atomic step; the umask narrows mode
  // 0666.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Err(std::string(std::strerror(errno)));
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Err(std::string(std::strerror(err)));
  }
  return file;
}

Result<void, std::string> commit_file(std::FILE* file) {
  int err = 0;
  // fflush must come first: fsync cannot see bytes still in the stdio buffer.
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) err = errno;
  // Closes even after a failure, but keeps the earlier error.
  if (std::fclose(file) != 0 && err == 0) err = errno;
  if (err != 0) return Err(std::string(std::strerror(err)));
  return {};
}

Result<bool, std::string> rename_no_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  // EINVAL and ENOSYS mean the flag or the call is unsupported, so only these go on to the hard
  // link.
  if (errno != EINVAL && errno != ENOSYS) return Err(std::string(std::strerror(errno)));
  // A file system without the no-replace rename: a hard link fails when the
  // name is taken, and the temporary name goes once the link is made.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return Err(std::string(std::strerror(errno)));
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace vb
