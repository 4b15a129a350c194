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
  // Read straight into the result, sized by the file's size; that size is
  // only a hint (the file may change while it is read, or be a pipe), so the
  // result grows a block at a time past it and shrinks to what was read.
  std::string data;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  std::size_t capacity = 64 * 1024;
  if (!ec && size < (std::uintmax_t{1} << 32)) capacity = static_cast<std::size_t>(size) + 1;
  std::size_t filled = 0;
  for (;;) {
    data.resize(filled + capacity);
    in.read(data.data() + filled, static_cast<std::streamsize>(capacity));
    filled += static_cast<std::size_t>(in.gcount());
    if (!in) break;
    capacity = 64 * 1024;
  }
  data.resize(filled);
  if (in.bad()) {
    const int err = errno;
    return Err(std::string(err != 0 ? std::strerror(err) : "read error"));
  }
  return data;
}

}  // namespace vb
