#include "common/file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/utf16.h"

namespace vb {

Result<std::string, std::string> read_file(std::string_view utf8_path) {
  errno = 0;
  std::ifstream in(path_from_utf8(utf8_path), std::ios::binary);
  if (!in) return Err(std::string(std::strerror(errno != 0 ? errno : ENOENT)));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    const int err = errno;
    return Err(std::string(err != 0 ? std::strerror(err) : "read error"));
  }
  return data;
}

}  // namespace vb
