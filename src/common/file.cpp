/*
 * Reads files as raw bytes, either in pieces through FileReader or whole through read_file, which
 * is built on it; failures come back as the system's error text.
 */
#include "common/file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/utf16.h"

namespace vb {

Result<FileReader, std::string> FileReader::open(std::string_view utf8_path) {
  const std::filesystem::path path = path_from_utf8(utf8_path);
  // Cleared so that an older error is not reported; if the open fails without setting errno,
  // ENOENT stands in.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(std::string(std::strerror(errno != 0 ? errno : ENOENT)));
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  std::optional<std::uint64_t> hint;
  if (!ec) hint = static_cast<std::uint64_t>(size);
  return FileReader(std::move(in), hint);
}

Result<std::size_t, std::string> FileReader::read(char* out, std::size_t size) {
  // Once the end has been met, further calls give 0 bytes, not an error.
  if (size == 0 || in_.eof()) return std::size_t{0};
  errno = 0;
  in_.read(out, static_cast<std::streamsize>(size));
  if (in_.bad()) {
    const int err = errno;
    return Err(std::string(err != 0 ? std::strerror(err) : "read error"));
  }
  return static_cast<std::size_t>(in_.gcount());
}

Result<std::string, std::string> read_file(std::string_view utf8_path) {
  auto reader = FileReader::open(utf8_path);
  if (!reader) return Err(std::move(reader).error());
  // Read straight into the result, sized by the size hint; past it the
  // result grows a block at a time and shrinks to what was read.
  std::string data;
  std::size_t block = 64 * 1024;
  const auto hint = reader->size_hint();
  // The extra byte lets one read show the end: a 10-byte file asks for 11, gets 10, and the short
  // read stops the loop.
  if (hint && *hint < (std::uint64_t{1} << 32)) block = static_cast<std::size_t>(*hint) + 1;
  std::size_t filled = 0;
  for (;;) {
    data.resize(filled + block);
    auto n = reader->read(data.data() + filled, block);
    if (!n) return Err(std::move(n).error());
    filled += *n;
    if (*n < block) break;
    block = 64 * 1024;
  }
  data.resize(filled);
  return data;
}

}  // namespace vb
