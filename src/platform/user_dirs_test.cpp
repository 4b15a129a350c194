/*
 * Runs user_dir over a table of small files, each with the folder it must give or nothing, always
 * with /home/ann as the home.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vb {
namespace {

TEST(UserDirs, ReadsTheDownloadFolderLine) {
  struct Case {
    std::string file;
    std::optional<std::string> folder;
  };
  // The "c" of the accented folder name is written \x63 because a plain c would extend the hex
  // escape before it. The CR LF case shows that the carriage return is trimmed, and
  // XDG_DOWNLOAD_DIRS that a longer key does not match.
  const std::vector<Case> cases = {
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9\x63hargements\"\n",
       "/home/ann/T\xC3\xA9l\xC3\xA9\x63hargements"},
      {"XDG_DOWNLOAD_DIR=\"/data/incoming\"\r\n", "/data/incoming"},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Files\\\"\"", "/home/ann/My \"Files\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/ann"},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"", "/second"},
      {"#XDG_DOWNLOAD_DIR=\"/commented\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/path\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWARD/x\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"/other\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_dir(c.file, "XDG_DOWNLOAD_DIR", "/home/ann"), c.folder) << c.file;
  }
}

}  // namespace
}  // namespace vb
