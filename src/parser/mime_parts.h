// The parts of a parsed GMime message as message reading sees them: the
// text and HTML body parts, the attachment parts in message order, and
// each part's type, filename, contents and size. Borrowed pointers into a
// message the caller keeps alive; not thread-safe per message.
#pragma once

#include <gmime/gmime.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vb {

class Base64Census;  // common/base64_size.h

struct MessageParts {
  GMimeObject* plain = nullptr;           // first inline text/plain part
  GMimeObject* html = nullptr;            // first inline text/html part
  std::vector<GMimeObject*> attachments;  // every other leaf, embedded messages whole
  std::vector<GMimeObject*> leaves;       // every leaf part, in order
};

// Walks multiparts, not into embedded messages. `crlf` below says whether
// an embedded message is written with CRLF line ends.
MessageParts collect_parts(GMimeMessage* message);

// "type/subtype" as parsed, or "application/octet-stream" without a
// usable Content-Type header.
std::string part_content_type(GMimeObject* part);

// Content-Disposition filename, else Content-Type name, as UTF-8.
std::optional<std::string> part_filename(GMimeObject* part);

// Header parameters (name, value) as an IMAP server lists them for a part.
using HeaderParameters = std::vector<std::pair<std::string, std::string>>;

// The filename of a part known only by its Content-Disposition and
// Content-Type parameters, decoded exactly as part_filename decodes the
// headers (RFC 2231, RFC 2047), so that both name a part alike.
std::optional<std::string> filename_from_parameters(const HeaderParameters& disposition,
                                                    const HeaderParameters& content_type);

// The decoded contents (an embedded message: its bytes) into `out`.
void write_part_contents(GMimeObject* part, GMimeStream* out, bool crlf);

// The number of bytes write_part_contents would write; base64 parts are
// counted by the census of the message's bytes.
std::uint64_t part_size(GMimeObject* part, bool crlf, const Base64Census& census);

// The decoded contents as bytes.
std::string part_bytes(GMimeObject* part, bool crlf);

// A text part's contents as UTF-8, converted from its declared charset.
std::string part_text(GMimeObject* part);

}  // namespace vb
