#include "common/file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/utf16.h"

namespace vb {

Result<std::string, std::string> read_file(std::string_view utf8_path) {
  const std::filesystem::path path = path_from_utf8(utf8_path);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(std::string(std::strerror(errno != 0 ? errno : ENOENT)));
  // Read in large blocks straight into the result; the file's size is only
  // a hint (the file may change while it is read, or be a pipe).
  std::string data;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size < (std::uintmax_t{1} << 32)) data.reserve(static_cast<std::size_t>(size));
  char block[64 * 1024];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    data.append(block, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    const int err = errno;
    return Err(std::string(err != 0 ? std::strerror(err) : "read error"));
  }
  return data;
}

}  // namespace vb
