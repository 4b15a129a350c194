/*
 * Converts text between UTF-8 and UTF-16, and UTF-16 units to and from little-endian bytes. Both
 * UTF-16 to UTF-8 functions run the same decoder, whose flag decides whether an unpaired surrogate
 * ends the conversion or is replaced. The UTF-8 direction validates as it decodes, so it gives
 * back the complete text or nothing. The path helpers go through char8_t strings, which
 * std::filesystem reads as UTF-8.
 */
#include "common/utf16.h"

#include "common/text.h"

namespace vb {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes UTF-16; returns false at the first unpaired surrogate unless
// `lossy`, which writes U+FFFD for it instead.
bool decode(std::u16string_view text, bool lossy, std::string& out) {
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    char32_t c = u;
    // The bound is tested before text[i + 1] is read, so a high surrogate in last place falls
    // through to the unpaired case.
    if (is_high(u) && i + 1 < text.size() && is_low(text[i + 1])) {
      // For 0xD83D 0xDCE7 this is (0x3D << 10) | 0xE7 = 0xF4E7, plus 0x10000 = U+1F4E7.
      c = 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (text[i + 1] - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      if (!lossy) return false;
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return true;
}

}  // namespace

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  decode(text, true, out);
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  // Whatever was decoded before the bad unit is dropped with `out`.
  if (!decode(text, false, out)) return std::nullopt;
  return out;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    std::size_t length;
    char32_t c;
    if (b < 0x80) {
      length = 1, c = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, c = b & 0x07;
    } else {
      return std::nullopt;
    }
    // Must precede the loop, which reads every continuation byte without a bound check of its own.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Two-byte forms need no test here, since the lead bytes 0xC0 and 0xC1 were already refused.
    bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

std::string utf16le_bytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::optional<std::u16string> utf16le_units(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // Through unsigned char, because a negative char would spread its sign bits over the high
    // byte.
    auto lo = static_cast<unsigned char>(bytes[i]);
    auto hi = static_cast<unsigned char>(bytes[i + 1]);
    out += static_cast<char16_t>(lo | (hi << 8));
  }
  return out;
}


std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace vb
