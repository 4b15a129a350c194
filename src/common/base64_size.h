// Base64 sizes told without decoding: the decoded size of base64 text in
// the plain form encoders write, and a census that counts a whole message's
// bytes once, on a second thread, so that the sizes of its large base64
// parts are ready by the time the MIME parser has found them. Pure: no I/O.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string_view>
#include <vector>

namespace vb {

// The number of bytes that base64 text decodes to, for text in the plain
// form: the alphabet broken into lines by CR and LF, whole groups of four,
// '=' padding only at the very end (line breaks, spaces and tabs may follow
// it). Nothing for anything else, which a full decoder has to judge.
std::optional<std::uint64_t> plain_base64_decoded_size(std::string_view text);

// Counts, block by block, the base64 alphabet in `raw` while the caller
// goes on (with a parser, say). `raw` must stay alive and unchanged for
// the census's life; destroying the census waits for the count.
class Base64Census {
 public:
  explicit Base64Census(std::string_view raw);
  ~Base64Census();
  Base64Census(const Base64Census&) = delete;
  Base64Census& operator=(const Base64Census&) = delete;

  // plain_base64_decoded_size(text), from the census's blocks when `text`
  // lies inside `raw` (waiting for the count if need be).
  std::optional<std::uint64_t> decoded_size(std::string_view text) const;

 private:
  std::string_view raw_;
  // Alphabet characters per block; kMixed for a block holding anything
  // other than the alphabet and line breaks.
  std::vector<std::uint16_t> blocks_;
  std::shared_future<void> counted_;
};

}  // namespace vb
