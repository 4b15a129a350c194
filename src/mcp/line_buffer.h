// Splits the bytes of standard input into lines for the MCP session: a line
// ends at a line feed, one carriage return before it is dropped, and a last
// line without a line feed is returned at end of input. Lines longer than
// the bound are not kept in memory: they come back marked too long (empty
// text) once their end is reached. Pure; one instance per reader thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vb {

struct InputLine {
  std::string text;
  bool too_long = false;
};

class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_line) : max_line_(max_line) {}

  // Adds bytes just read.
  void append(std::string_view bytes);
  // The next complete line, if one has arrived.
  std::optional<InputLine> next_line();
  // At end of input: the unterminated last line, if there is one.
  std::optional<InputLine> finish();

 private:
  std::size_t max_line_;
  std::string pending_;
  std::size_t head_ = 0;     // start of the first line not yet handed out
  std::size_t scanned_ = 0;  // pending_ up to here holds no further line feed
  bool discarding_ = false;  // inside a line that exceeded max_line_
  bool first_too_long_ = false;  // the first line of pending_ ends such a line
};

}  // namespace vb
