// Reading files named by UTF-8 paths, the same way on every platform (on
// Windows the name goes to the system as UTF-16, so any name works): whole,
// or a block at a time through a FileReader (one owner; not thread-safe).
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vb {

// The file's bytes, or the system's text for why it could not be read
// ("No such file or directory").
Result<std::string, std::string> read_file(std::string_view utf8_path);

// An open file read from start to end a block at a time, so a large file
// need not be held whole.
class FileReader {
 public:
  // Errors: the system's text.
  static Result<FileReader, std::string> open(std::string_view utf8_path);

  // Reads up to `size` bytes into `out`; fewer only at the end of the file.
  // Errors: the system's text.
  Result<std::size_t, std::string> read(char* out, std::size_t size);

  // The file's size when it was opened, when the system tells it. Only a
  // hint: the file may change while it is read, or be a pipe.
  std::optional<std::uint64_t> size_hint() const { return size_hint_; }

 private:
  FileReader(std::ifstream in, std::optional<std::uint64_t> size_hint)
      : in_(std::move(in)), size_hint_(size_hint) {}

  std::ifstream in_;
  std::optional<std::uint64_t> size_hint_;
};

}  // namespace vb
