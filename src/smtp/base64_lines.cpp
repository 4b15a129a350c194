#include "smtp/base64_lines.h"

#include <array>
#include <cstdint>

namespace vb {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for each 12 bits of input, so a group of three bytes
// is two look-ups and two 2-byte stores.
struct PairTable {
  std::array<char, 4096 * 2> chars{};
  constexpr PairTable() {
    for (std::size_t v = 0; v < 4096; ++v) {
      chars[2 * v] = kAlphabet[v >> 6];
      chars[2 * v + 1] = kAlphabet[v & 63];
    }
  }
};
constexpr PairTable kPairs;

inline unsigned byte_at(const char* p, std::size_t i) { return static_cast<unsigned char>(p[i]); }

// Three bytes to four characters.
inline void encode_group(const char* in, char* out) {
  const std::uint32_t v = (byte_at(in, 0) << 16) | (byte_at(in, 1) << 8) | byte_at(in, 2);
  const char* hi = &kPairs.chars[2 * (v >> 12)];
  const char* lo = &kPairs.chars[2 * (v & 0xFFF)];
  out[0] = hi[0];
  out[1] = hi[1];
  out[2] = lo[0];
  out[3] = lo[1];
}

// One or two final bytes, padded with '='.
void encode_tail(const char* in, std::size_t rest, char* out) {
  std::uint32_t v = byte_at(in, 0) << 16;
  if (rest == 2) v |= byte_at(in, 1) << 8;
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = '=';
}

// One line's characters (up to 57 bytes of input), then CRLF; returns the
// end of what was written.
char* encode_line(const char* in, std::size_t size, char* out) {
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3, out += 4) encode_group(in + i, out);
  if (i < size) {
    encode_tail(in + i, size - i, out);
    out += 4;
  }
  out[0] = '\r';
  out[1] = '\n';
  return out + 2;
}

}  // namespace

std::size_t base64_lines_size(std::size_t size) {
  const std::size_t lines = (size + kBase64LineBytes - 1) / kBase64LineBytes;
  return (size + 2) / 3 * 4 + 2 * lines;
}

void write_base64_lines(std::string_view bytes, char* out) {
  const char* in = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t n = left < kBase64LineBytes ? left : kBase64LineBytes;
    out = encode_line(in, n, out);
    in += n;
    left -= n;
  }
}

}  // namespace vb
