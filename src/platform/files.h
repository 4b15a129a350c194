// The operating-system side of saving files for the user: the user's
// Downloads folder, creating a file that did not exist, writing it through
// to the disk, and renaming without replacing. Bodies in files_posix.cpp and
// files_win.cpp, picked by the build. Plain system calls; thread-safe.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.h"

namespace vb {

// The user's Downloads folder: on Windows the known folder Downloads;
// elsewhere XDG_DOWNLOAD_DIR from the user's dirs file, else ~/Downloads.
// Nothing when the system names none. The folder may not exist.
std::optional<std::filesystem::path> downloads_folder();

// Opens `path` for writing in binary mode, creating it; fails when anything
// exists there already (a link included, which is never followed). The
// error is the system's reason.
Result<std::FILE*, std::string> create_new_file(const std::filesystem::path& path);

// Flushes the file and writes its data through to the disk, then closes it
// (also on failure).
Result<void, std::string> commit_file(std::FILE* file);

// Gives `from` the name `to` unless something exists there: true when
// renamed, false when `to` is taken (and `from` is left as it was).
Result<bool, std::string> rename_no_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

}  // namespace vb
