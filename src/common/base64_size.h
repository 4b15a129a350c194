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
// goes on (with a parser, say): on a second thread of its own, or, for a
// message still arriving, as the caller hands it the bytes that came in
// (count_through). `raw` must stay alive for the census's life, and its
// bytes unchanged once counted; destroying the census waits for the count.
class Base64Census {
 public:
  enum class Feed { Thread, Caller };
  explicit Base64Census(std::string_view raw, Feed feed = Feed::Thread);
  ~Base64Census();
  Base64Census(const Base64Census&) = delete;
  Base64Census& operator=(const Base64Census&) = delete;

  // Feed::Caller: counts the blocks that lie wholly in raw's first `end`
  // bytes and were not counted yet.
  void count_through(std::size_t end);

  // plain_base64_decoded_size(text), from the census's blocks when `text`
  // lies inside `raw` (waiting for the thread's count if need be); what no
  // block covers is looked at byte by byte.
  std::optional<std::uint64_t> decoded_size(std::string_view text) const;

 private:
  std::string_view raw_;
  // Alphabet characters per block; kMixed for a block holding anything
  // other than the alphabet and line breaks.
  std::vector<std::uint16_t> blocks_;
  std::size_t counted_ = 0;  // Feed::Caller: blocks counted so far
  std::shared_future<void> thread_;
};

}  // namespace vb
