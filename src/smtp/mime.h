// build_mime: the MIME form of an OutgoingMessage, as delivered over SMTP
// and copied to the Sent folder. Each call builds its own GMime objects, so
// calls from different threads do not interfere.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "smtp/mime_assembly.h"
#include "smtp/message.h"

namespace vb {

struct MimeMessage {
  std::string bytes;                    // CRLF line ends, 7-bit, no Bcc header
  std::string sender;                   // envelope sender: the From address
  std::vector<std::string> recipients;  // To, Cc, Bcc addresses in order
  // What follows `bytes`, still to be encoded; empty once `bytes` is whole.
  std::optional<MimeAssembly> rest;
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

// The envelope and the message ready to be written: `bytes` holds what is
// formatted already and `rest`, when set, the remainder with the
// attachments' files open and not yet read, so a sender can encode the
// message while it sends it. Errors as for build_mime_message.
Result<MimeMessage> prepare_mime_message(const OutgoingMessage& message);

// Appends the rest of the message to `bytes`. Errors: kind io with the
// system's text when an attachment cannot be read.
Status finish_mime_message(MimeMessage& mime);

// The formatted bytes only.
Result<std::string> build_mime(const OutgoingMessage& message);

// Reads a whole file; kind io with the system's text on failure.
Result<std::string> read_attachment(const std::string& path);

}  // namespace vb
