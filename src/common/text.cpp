/*
 * Text helpers that work on raw bytes and keep no state between calls. utf8_decode_at is the base
 * of the Unicode-aware ones: validation, trimming and escaping step through the text by the length
 * it returns and treat 0 as a malformed byte. The ASCII helpers compare or change single bytes and
 * leave those of multi-byte characters alone. Functions returning string_view point into the
 * caller's text, which must outlive the result.
 */
#include "common/text.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vb {

// Returns the length of the sequence at `pos`, 1 to 4, or 0 when it is malformed or cut short, in
// which case `out` is left untouched. `pos` must be below s.size(), since the first byte is read
// without a check.
std::size_t utf8_decode_at(std::string_view s, std::size_t pos, char32_t& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t left = s.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  // `min` rejects overlong forms: C0 80 has the right bit pattern but decodes to 0, below the 0x80
  // a two-byte sequence must reach. Surrogates and values above 0x10FFFF are no scalars either.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return len;
}

namespace {

// Memory allocated by GLib has to go back through g_free, not delete.
struct GFreeDeleter {
  void operator()(char* p) const { g_free(p); }
};

}  // namespace

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_end(std::string_view text) {
  // Walk back over whole sequences: find the start of the last scalar.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Steps back over continuation bytes, at most three, as no sequence is longer than four bytes.
    // For "a" followed by E3 80 80 (U+3000) it goes from index 3 to 1.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           text.size() - start < 4) {
      --start;
    }
    char32_t c = 0;
    // The decoded length must reach exactly to the end of the text; a malformed tail therefore
    // stops the trimming and is kept.
    if (utf8_decode_at(text, start, c) != text.size() - start || !is_unicode_space(c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t n = utf8_decode_at(text, 0, c);
    if (n == 0 || !is_unicode_space(c)) break;
    text.remove_prefix(n);
  }
  return trim_end(text);
}

std::string to_lower_unicode(std::string_view text) {
  // g_utf8_strdown expects valid UTF-8, so bad bytes are replaced before it sees the text.
  std::string valid = make_valid_utf8(text);
  std::unique_ptr<char, GFreeDeleter> lower(
      g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())));
  return lower ? std::string(lower.get()) : valid;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = utf8_decode_at(text, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string make_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = utf8_decode_at(text, i, c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a valid character right after a bad byte survives. A cut-off
      // E2 82 thus gives two replacement characters.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char ch : text) {
    // Each character has one byte that is not a continuation byte, so counting those counts
    // characters without decoding. On malformed text the result is only a count of such bytes.
    if ((ch & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls where character n + 1 starts, never inside a sequence: for "éa" and n = 1 it
      // is at index 2, after both bytes of "é".
      if (seen == n) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

// Picks the shortest form for the value: U+20AC falls in the three-byte range and becomes E2 82
// AC. The value is not checked here, so callers pass a Unicode scalar.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Appends `value` with non-printable characters escaped. `quote`: also the
// double quote and the backslash, and line feed and tab (otherwise kept).
void append_escaped(std::string& out, std::string_view value, bool quote) {
  static const char* const kHex = "0123456789abcdef";
  auto hex_escape = [&](char32_t c) {
    out += "\\u{";
    std::string digits;
    do {
      digits.insert(digits.begin(), kHex[c & 0xF]);
      c >>= 4;
    } while (c != 0);
    out += digits;
    out += '}';
  };
  for (std::size_t i = 0; i < value.size();) {
    char32_t c = 0;
    std::size_t n = utf8_decode_at(value, i, c);
    if (n == 0) {  // not UTF-8: shown as the replacement character
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (c) {
      case '"': out += quote ? "\\\"" : "\""; break;
      case '\\': out += quote ? "\\\\" : "\\"; break;
      case '\t': out += quote ? "\\t" : "\t"; break;
      // Escaped in both modes, because a raw carriage return sends a terminal's cursor back to the
      // start of the line, where later text would cover what was shown.
      case '\r': out += "\\r"; break;
      case '\n': out += quote ? "\\n" : "\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && !g_unichar_isprint(c))) {
          hex_escape(c);
        } else {
          out.append(value.substr(i, n));
        }
    }
    i += n;
  }
}

}  // namespace

std::string quoted_form(std::string_view value) {
  std::string out = "\"";
  append_escaped(out, value, true);
  out += '"';
  return out;
}

std::string escape_for_terminal(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

bool has_ascii_control(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

namespace {

// Makes spellings comparable: "Max-Size", "max_size" and "maxsize" all give the same key.
std::string name_key(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c != '-' && c != '_') key += static_cast<char>(g_ascii_tolower(c));
  }
  return key;
}

// Levenshtein distance with one row of memory.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value one column to the left, which the single row is about to
    // overwrite; the inner loop saves `above` for the same reason.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t replace = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// Picks the name whose key has the smallest edit distance to the word's key. Ties go to the longer
// common prefix, then to the earlier name. There is no upper limit on the distance, so some name
// comes back unless `names` is empty, which gives an empty view.
std::string_view closest_name(std::string_view word, std::span<const std::string_view> names) {
  std::string key = name_key(word);
  // Names are short; a long word only costs time.
  if (key.size() > 64) key.resize(64);
  auto common_prefix = [&key](const std::string& other) {
    std::size_t n = 0;
    while (n < key.size() && n < other.size() && key[n] == other[n]) ++n;
    return n;
  };
  std::string_view best;
  std::size_t best_distance = static_cast<std::size_t>(-1);
  std::size_t best_prefix = 0;
  for (std::string_view name : names) {
    const std::string other = name_key(name);
    const std::size_t distance = edit_distance(key, other);
    const std::size_t prefix = common_prefix(other);
    if (distance < best_distance || (distance == best_distance && prefix > best_prefix)) {
      best = name;
      best_distance = distance;
      best_prefix = prefix;
    }
  }
  return best;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    // Checked after each digit, so `v` stays below 2^32 before the next multiplication and cannot
    // overflow its 64 bits, however long the input or its leading zeros.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
    // Tests v * 10 + d > limit without computing it. For ...5808 without a minus sign, the last
    // digit 8 allows at most 922337203685477579, but `v` already ends in 580, so it is refused;
    // with the minus sign the limit is one higher and it passes.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The magnitude 2^63 has no positive int64_t to negate, so it is returned as INT64_MIN directly.
  if (negative) return v == 9223372036854775808ull ? INT64_MIN : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

// Gives one piece more than there are separators, empty ones included: "a,,b" yields "a", "" and
// "b", and an empty text yields one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = text.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(text.substr(start, pos - start));
    out.append(to);
    // Continues in the source text after the match, so inserted text is not searched again:
    // replacing "a" with "aa" ends. `from` must not be empty, as its length is what moves the
    // search on.
    start = pos + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string base64_encode(std::string_view bytes) {
  constexpr char kBase64Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left; the missing low bits count as zero and "=" fills the group to
    // four. The single byte "M" (0x4D) gives indexes 19 and 16, hence "TQ==".
    unsigned v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace vb
