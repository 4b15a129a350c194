#include "common/base64_size.h"

#include <algorithm>
#include <array>
#include <system_error>

namespace vb {
namespace {

constexpr auto kAlphabet = [] {
  std::array<bool, 256> table{};
  for (unsigned char c :
       std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")) {
    table[c] = true;
  }
  return table;
}();

// Alphabet characters in [begin, begin + length), when every byte there is
// alphabet or a line break; -1 otherwise. A loop without branches, which
// the compiler turns into vector code.
template <std::size_t length>
long plain_count(const char* begin) {
  unsigned in_alphabet = 0, breaks = 0;
  for (std::size_t k = 0; k < length; ++k) {
    const auto c = static_cast<unsigned char>(begin[k]);
    const unsigned letter = static_cast<unsigned char>((c | 0x20) - 'a') < 26;
    const unsigned digit = static_cast<unsigned char>(c - '0') < 10;
    in_alphabet += letter | digit | (c == '+') | (c == '/');
    breaks += (c == '\r') | (c == '\n');
  }
  return in_alphabet + breaks == length ? static_cast<long>(in_alphabet) : -1;
}

// Alphabet characters before `stop`; every byte before it is alphabet or a
// line break.
struct PlainRun {
  std::uint64_t symbols = 0;
  std::size_t stop = 0;
};

constexpr std::size_t kPlainBlock = 256;

// Counts the whole blocks at the start of `text` until one holds anything else.
PlainRun plain_blocks(std::string_view text) {
  PlainRun run;
  for (; run.stop + kPlainBlock <= text.size(); run.stop += kPlainBlock) {
    const long n = plain_count<kPlainBlock>(text.data() + run.stop);
    if (n < 0) break;
    run.symbols += static_cast<std::uint64_t>(n);
  }
  return run;
}

// The size, given that `run` covers the start of `text`: the rest is looked
// at byte by byte (the alphabet up to the padding, then only white space).
std::optional<std::uint64_t> finish(std::string_view text, PlainRun run) {
  std::uint64_t symbols = run.symbols;
  std::size_t i = run.stop;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kAlphabet[c]) {
      ++symbols;
    } else if (c != '\r' && c != '\n') {
      break;
    }
  }
  std::uint64_t padding = 0;
  while (i < text.size() && text[i] == '=' && padding < 2) {
    ++padding;
    ++i;
  }
  for (; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n' && text[i] != ' ' && text[i] != '\t') return std::nullopt;
  }
  if ((symbols + padding) % 4 != 0 || (padding > 0 && symbols % 4 == 0)) return std::nullopt;
  return (symbols + padding) / 4 * 3 - padding;
}

constexpr std::size_t kCensusBlock = 4096;
constexpr std::uint16_t kMixed = 0xFFFF;  // more than a block's byte count
static_assert(kCensusBlock < kMixed);

// Below this a census costs more than it saves.
constexpr std::size_t kCensusFrom = std::size_t{4} << 20;

// Counts blocks [first, last) of `raw` into `blocks`.
void count_blocks(std::string_view raw, std::uint16_t* blocks, std::size_t first, std::size_t last) {
  for (std::size_t b = first; b < last; ++b) {
    const long symbols = plain_count<kCensusBlock>(raw.data() + b * kCensusBlock);
    blocks[b] = symbols < 0 ? kMixed : static_cast<std::uint16_t>(symbols);
  }
}

}  // namespace

std::optional<std::uint64_t> plain_base64_decoded_size(std::string_view text) {
  return finish(text, plain_blocks(text));
}

Base64Census::Base64Census(std::string_view raw, Feed feed) : raw_(raw) {
  if (raw.size() < kCensusFrom) return;
  blocks_.resize(raw.size() / kCensusBlock);
  if (feed == Feed::Caller) return;
  auto count = [raw, blocks = blocks_.data(), n = blocks_.size()] { count_blocks(raw, blocks, 0, n); };
  try {
    thread_ = std::async(std::launch::async, count).share();
    counted_ = blocks_.size();
  } catch (const std::system_error&) {
    blocks_.clear();  // no thread to be had: every size is counted on its own
  }
}

Base64Census::~Base64Census() {
  if (thread_.valid()) thread_.wait();
}

void Base64Census::count_through(std::size_t end) {
  const std::size_t last = std::min(blocks_.size(), end / kCensusBlock);
  if (last <= counted_ || thread_.valid()) return;
  count_blocks(raw_, blocks_.data(), counted_, last);
  counted_ = last;
}

std::optional<std::uint64_t> Base64Census::decoded_size(std::string_view text) const {
  const bool inside = !blocks_.empty() && text.data() >= raw_.data() &&
                      text.data() + text.size() <= raw_.data() + raw_.size();
  if (!inside) return plain_base64_decoded_size(text);
  if (thread_.valid()) thread_.wait();
  const std::size_t begin = static_cast<std::size_t>(text.data() - raw_.data());
  const std::size_t end = begin + text.size();
  // Byte by byte up to the first whole block, then block by block while
  // blocks are plain; finish() takes it from wherever that stopped.
  PlainRun run{0, 0};
  const std::size_t head_end = std::min(end, (begin + kCensusBlock - 1) / kCensusBlock * kCensusBlock);
  std::size_t at = begin;
  for (; at < head_end; ++at) {
    const auto c = static_cast<unsigned char>(raw_[at]);
    if (kAlphabet[c]) {
      ++run.symbols;
    } else if (c != '\r' && c != '\n') {
      return finish(text, PlainRun{run.symbols, at - begin});
    }
  }
  std::size_t b = at / kCensusBlock;
  for (; at + kCensusBlock <= end && b < counted_; ++b, at += kCensusBlock) {
    if (blocks_[b] == kMixed) break;
    run.symbols += blocks_[b];
  }
  run.stop = at - begin;
  if (b == counted_) {
    // Past the blocks counted so far: the rest is counted here.
    const PlainRun rest = plain_blocks(text.substr(run.stop));
    run.symbols += rest.symbols;
    run.stop += rest.stop;
  }
  return finish(text, run);
}

}  // namespace vb
