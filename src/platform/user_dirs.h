// Reading the user's dirs file of the XDG user-directories convention
// (~/.config/user-dirs.dirs), lines such as XDG_DOWNLOAD_DIR="$HOME/Downloads".
// Pure functions over text; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vb {

// The folder the file names for `key` (XDG_DOWNLOAD_DIR), with "$HOME"
// replaced by `home`; nothing when the key is missing, commented out or
// names neither an absolute path nor one under $HOME. The last line for the
// key counts.
std::optional<std::string> user_dir(std::string_view dirs_file, std::string_view key,
                                    std::string_view home);

}  // namespace vb
