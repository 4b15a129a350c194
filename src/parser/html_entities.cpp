/*
 * Turns the inside of an HTML character reference into UTF-8 text. Names are found by binary
 * search in a constant table; numbers are parsed digit by digit, corrected to an allowed code
 * point and encoded. Both look-ups give nullopt for what they cannot read, so the caller can keep
 * the source text.
 */
#include "parser/html_entities.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "common/text.h"

namespace vb {
namespace {

struct NamedReference {
  std::string_view name;
  std::string_view text;
};

// Must stay sorted by name in byte order, or the binary search misses entries.
constexpr NamedReference kNamedReferences[] = {
#include "parser/html_entities.inc"
};

// How 0x80..0x9F read as numeric references (windows-1252); 0 keeps the value.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  // Refuses digits beyond the base: "a" is 10, valid in base 16 but not in base 10.
  return v < base ? v : -1;
}

}  // namespace

std::optional<std::string_view> named_reference(std::string_view name) {
  const auto* begin = std::begin(kNamedReferences);
  const auto* end = std::end(kNamedReferences);
  const auto* it = std::lower_bound(
      begin, end, name,
      [](const NamedReference& ref, std::string_view key) { return ref.name < key; });
  if (it == end || it->name != name) return std::nullopt;
  return it->text;
}

std::optional<std::string> numeric_reference(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  int base = 10;
  std::string_view digits = body.substr(1);
  if (digits[0] == 'x' || digits[0] == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  bool too_big = false;
  for (char c : digits) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    // Adding stops past the limit, so `value` cannot wrap: at most 0x10FFFF * 16 + 15 fits 32
    // bits. The loop still runs on to reject a bad later digit.
    if (!too_big) {
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
      too_big = value > 0x10FFFF;
    }
  }
  char32_t c = too_big ? 0xFFFD : static_cast<char32_t>(value);
  if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  // For example "#150" is 0x96, entry 22, which gives U+2013.
  if (c >= 0x80 && c <= 0x9F && kC1Replacements[c - 0x80] != 0) c = kC1Replacements[c - 0x80];
  std::string out;
  append_utf8(out, c);
  return out;
}

}  // namespace vb
