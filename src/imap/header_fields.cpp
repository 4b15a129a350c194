/*
 * Extracts seven header fields from a raw header block. A strict scanner handles well-formed
 * blocks in one pass, and when it meets anything doubtful it gives up on the whole block and GMime
 * parses it instead. Both paths look names up in the same table and unfold values with the same
 * function, and in both the last of several fields with the same name wins. Encoded words are left
 * undecoded, because raw values are used.
 */
#include "imap/header_fields.h"

#include <gmime/gmime.h>

#include <array>
#include <utility>

#include "common/gmime_init.h"
#include "common/text.h"

namespace vb {
namespace {

using Field = std::optional<std::string> HeaderFields::*;

// Pairs each name with a pointer to the member it fills, so a further field needs only a row here
// and a member.
constexpr std::array<std::pair<std::string_view, Field>, 7> kFields = {{
    {"Subject", &HeaderFields::subject},
    {"From", &HeaderFields::from},
    {"To", &HeaderFields::to},
    {"Date", &HeaderFields::date},
    {"Message-ID", &HeaderFields::message_id},
    {"In-Reply-To", &HeaderFields::in_reply_to},
    {"References", &HeaderFields::references},
}};

Field field_named(std::string_view name) {
  for (const auto& [known, field] : kFields) {
    if (iequals_ascii(name, known)) return field;
  }
  return nullptr;
}

std::string_view trim_ascii_space(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A raw value with its CR and LF bytes removed, then trimmed.
std::string unfolded(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    // Only the line break goes; the blank that starts a continuation line stays, so "a\r\n b"
    // becomes "a b".
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return std::string(trim_ascii_space(out));
}

// Tab, visible ASCII, space and 8-bit bytes (raw text in some charset,
// which GMime keeps as it is in the raw value too); no other control byte.
bool plain_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7F);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The length of a field name ending at the first ':' of `line`; 0 when the
// line does not start with one.
std::size_t name_length(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto u = static_cast<unsigned char>(line[i]);
    if (u == ':') return i;
    // A blank before the colon, as in "Subject : x", gives 0 as well, which sends the block to
    // GMime.
    if (u <= 0x20 || u > 0x7E) return 0;
  }
  return 0;
}

}  // namespace

std::optional<HeaderFields> scan_header_fields(std::string_view block) {
  HeaderFields fields;
  Field current = nullptr;  // the field whose value the lines so far belong to
  std::size_t value_start = 0;
  // Stores the value of the open field, folded lines included, up to `end`. Fields outside the
  // table have a null `current` and are dropped.
  auto finish = [&](std::size_t end) {
    if (current) fields.*current = unfolded(block.substr(value_start, end - value_start));
    current = nullptr;
  };
  bool first = true;
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the end of the header block
    for (char c : line) {
      // A CR that is not part of the line ending is refused here too.
      if (!plain_byte(c)) return std::nullopt;
    }
    if (is_blank(line.front())) {
      // A continuation needs a field before it, and a line of blanks alone could be taken for the
      // end of the headers.
      if (first || line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
    } else {
      const std::size_t n = name_length(line);
      if (n == 0) return std::nullopt;
      // The previous field must be closed before `current` and `value_start` are overwritten. For
      // "Subject: Hi" at position 0, n is 7 and the value starts at 8.
      finish(pos);
      current = field_named(line.substr(0, n));
      value_start = pos + n + 1;
    }
    first = false;
    pos = end + 1;
  }
  if (first) return std::nullopt;
  // When the last line has no newline, `pos` is one past the end of the block, hence the min.
  // After a blank line it is the start of that line.
  finish(std::min(pos, block.size()));
  return fields;
}

std::optional<HeaderFields> gmime_header_fields(std::string_view block) {
  ensure_gmime();
  if (block.empty()) return std::nullopt;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(block.data(), block.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // The parser keeps its own reference to the stream, so ours can be dropped at once.
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, message_parser_options());
  g_object_unref(parser);
  if (message == nullptr) return std::nullopt;
  HeaderFields fields;
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
  const int count = g_mime_header_list_get_count(list);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const Field field = field_named(g_mime_header_get_name(header));
    if (field == nullptr) continue;
    const char* raw = g_mime_header_get_raw_value(header);
    // `raw` belongs to the message; unfolded makes a copy that outlives the unref below.
    fields.*field = raw ? std::optional(unfolded(raw)) : std::nullopt;
  }
  g_object_unref(message);
  return fields;
}

std::optional<HeaderFields> header_fields(std::string_view block) {
  if (auto scanned = scan_header_fields(block)) return scanned;
  return gmime_header_fields(block);
}

}  // namespace vb
