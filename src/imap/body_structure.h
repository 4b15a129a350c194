// A message's MIME structure as the server describes it in the BODYSTRUCTURE
// item of a FETCH response: each part's type, parameters, transfer encoding,
// size, disposition and the section that fetches it. Also the list of the
// parts that message reading lists as attachments, in its order, so that an
// index into that list names the same part here. Pure functions over parsed
// response values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "imap/protocol.h"

namespace vb::imap {

// Parameter names and values as the server sent them, in order.
using Parameters = std::vector<std::pair<std::string, std::string>>;

struct BodyPart {
  std::string section;   // what BODY[section] fetches this part by: "1", "2.3"
  std::string type;      // lower case: "text", "image", "multipart", ...
  std::string subtype;   // lower case
  Parameters parameters;             // of Content-Type
  std::string encoding;              // lower case Content-Transfer-Encoding, "7bit" when none
  std::uint64_t octets = 0;          // size as sent, before decoding
  std::string disposition;           // lower case; empty without Content-Disposition
  Parameters disposition_parameters;
  std::vector<BodyPart> parts;       // a multipart's parts

  bool is_multipart() const { return type == "multipart"; }
  // "type/subtype".
  std::string content_type() const { return type + "/" + subtype; }
  // A Content-Type parameter by name, ignoring the name's case.
  std::optional<std::string> parameter(std::string_view name) const;
};

// The structure from the value that follows BODYSTRUCTURE in a FETCH
// response. Fails with a parse error naming what is malformed.
Result<BodyPart> parse_body_structure(const Value& value);

// The leaf parts that message reading lists as attachments, in message
// order: every leaf except the first inline text/plain and the first inline
// text/html part (inline: not marked "attachment"). Multiparts are entered;
// attached messages are single parts and are not entered.
std::vector<const BodyPart*> attachment_parts(const BodyPart& root);

}  // namespace vb::imap
