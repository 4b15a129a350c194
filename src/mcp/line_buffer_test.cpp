#include "mcp/line_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vb {
namespace {

// Feeds `input` in pieces of `step` bytes and collects every line; a line
// that was too long shows as "<too long>".
std::vector<std::string> split_input(std::string_view input, std::size_t step,
                                     std::size_t max_line = 16) {
  LineBuffer buffer(max_line);
  std::vector<std::string> lines;
  auto take = [&lines](const InputLine& line) {
    lines.push_back(line.too_long ? "<too long>" : line.text);
  };
  for (std::size_t at = 0; at < input.size(); at += step) {
    buffer.append(input.substr(at, step));
    while (auto line = buffer.next_line()) take(*line);
  }
  if (auto last = buffer.finish()) take(*last);
  return lines;
}

TEST(McpLineBuffer, SplitsTheSameWayWhateverTheChunking) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string input;
    Lines lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},  // only one carriage return belongs to the line end
      {"a\nlast", {"a", "last"}},
      {"\n\n", {"", ""}},
      {"a\rb\n", {"a\rb"}},
      // Over 16 bytes: dropped, reported once, and the next line is intact.
      {"0123456789abcdefXYZ\nok\n", {"<too long>", "ok"}},
      {std::string(100, 'x') + "\nok\n" + std::string(40, 'y'), {"<too long>", "ok", "<too long>"}},
      {"0123456789abcdef\n", {"0123456789abcdef"}},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {1u, 2u, 3u, 7u, 1000u}) {
      EXPECT_EQ(split_input(c.input, step), c.lines) << c.input << " step " << step;
    }
  }
}

}  // namespace
}  // namespace vb
