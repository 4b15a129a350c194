// The header fields a message summary is made of, read from a header block
// (a FETCH RFC822.HEADER or BODY[HEADER.FIELDS (...)] value): each is the
// raw value of the field's last occurrence with its line breaks removed and
// white space trimmed at both ends, nothing when the field is absent. Two readers give the same answer:
// a direct scan, which takes only plain blocks (the form servers send), and
// GMime's message parser, which takes anything. Decoding the values (RFC 2047
// words, address lists, dates) is left to the caller. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vb {

struct HeaderFields {
  std::optional<std::string> subject;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> date;
  std::optional<std::string> message_id;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;

  bool operator==(const HeaderFields&) const = default;
};

// The fields of a plain block, or nothing when the block is not plain. A
// plain block is lines ending in LF or CRLF, up to an empty line or the end:
// first a field line ("Name:" with a name of visible ASCII other than ':'),
// then field lines and continuation lines (starting with a space or tab and
// holding something else too); no control bytes but tab and the line ends.
std::optional<HeaderFields> scan_header_fields(std::string_view block);

// The fields as GMime's parser reads the block; nothing when GMime reads no
// message from it (an empty block, garbage).
std::optional<HeaderFields> gmime_header_fields(std::string_view block);

// scan_header_fields, or gmime_header_fields for a block that is not plain.
std::optional<HeaderFields> header_fields(std::string_view block);

}  // namespace vb
