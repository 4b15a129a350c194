// build_mime: the MIME form of an OutgoingMessage, as delivered over SMTP
// and copied to the Sent folder. Each call builds its own GMime objects, so
// calls from different threads do not interfere.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "smtp/message.h"

namespace vb {

struct MimeMessage {
  std::string bytes;                    // CRLF line ends, 7-bit, no Bcc header
  std::string sender;                   // envelope sender: the From address
  std::vector<std::string> recipients;  // To, Cc, Bcc addresses in order
};

// Who base64-encodes the attached files. Both give the same bytes: Direct
// encodes each file in one pass straight into the finished message; GMime
// runs it through GMime's encoder, is slower, and is what Direct falls back
// to when it cannot place the bodies.
enum class AttachmentEncoder { Direct, GMime };

// The formatted message and its envelope. Errors: kind smtp with "parse
// from: {cause}", "parse to: ...", "parse cc: ...", "parse bcc: ...",
// "parse reply-to: ..." or "build message: ..."; kind io with the system's
// text when an attachment cannot be read.
Result<MimeMessage> build_mime_message(const OutgoingMessage& message,
                                       AttachmentEncoder encoder = AttachmentEncoder::Direct);

// The formatted bytes only.
Result<std::string> build_mime(const OutgoingMessage& message);

// Reads a whole file; kind io with the system's text on failure.
Result<std::string> read_attachment(const std::string& path);

}  // namespace vb
