// Small pure text helpers shared by every module: Unicode white space,
// case mapping, UTF-8 repair and counting, the quoted form used in
// command-line messages, and strict decimal parsing. No I/O, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

// True for the Unicode White_Space characters.
bool is_unicode_space(char32_t c);

// Removes Unicode White_Space from both ends (invalid UTF-8 is kept as is).
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode lower-case mapping of UTF-8 text (invalid bytes repaired first).
std::string to_lower_unicode(std::string_view text);

// ASCII-only lower case and ASCII-case-insensitive equality.
std::string to_lower_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

bool is_valid_utf8(std::string_view text);
// Decodes the scalar value at `pos` (< text.size()) into `out`; returns its
// length in bytes, or 0 when no well-formed sequence starts there (overlong
// forms, surrogates and values past U+10FFFF are not well formed).
std::size_t utf8_decode_at(std::string_view text, std::size_t pos, char32_t& out);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string make_valid_utf8(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view text);
// The first `n` scalar values of valid UTF-8 text (never splits a sequence).
std::string_view first_chars(std::string_view text, std::size_t n);

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t c);

// The value between double quotes, with \" \\ \t \r \n \0 escaped and other
// non-printable characters as \u{hex}; printable non-ASCII stays as is.
std::string quoted_form(std::string_view value);

// The text with every non-printable character but line feed and tab
// escaped as in quoted_form (\r \0 \u{hex}), without quotes (double quotes
// and backslashes stay); invalid UTF-8 becomes U+FFFD. For lines written to
// a terminal, where outside text must not send control sequences.
std::string escape_for_terminal(std::string_view text);

// True when the text holds an ASCII control character (0x00-0x1F or 0x7F),
// which no header value or protocol argument may carry.
bool has_ascii_control(std::string_view text);

// The name in `names` (not empty) nearest to `word` by edit distance, after
// both are ASCII-lower-cased and stripped of '-' and '_' (so "dry_run" is
// nearest to "dryRun"); among equally near names the one sharing the longest
// beginning with `word`, then the first.
std::string_view closest_name(std::string_view word, std::span<const std::string_view> names);

// An optional "+", then one or more ASCII digits, value within range.
std::optional<std::uint32_t> parse_u32(std::string_view text);
// An optional "+" or "-", then one or more ASCII digits, value within range.
std::optional<std::int64_t> parse_i64(std::string_view text);

// Splits at every occurrence of `sep` (empty pieces kept).
std::vector<std::string_view> split(std::string_view text, char sep);

// Joins with a separator.
std::string join(const std::vector<std::string>& items, std::string_view sep);

bool contains(std::string_view text, std::string_view part);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);

// Standard base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// Replaces every occurrence of `from` (non-empty) by `to`, left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace vb
