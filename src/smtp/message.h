// OutgoingMessage: one composed message, independent of the transport that
// delivers it (SMTP turns it into MIME, Resend into JSON). Plain values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vb {

struct OutgoingAttachment {
  std::string filename;  // final component of `path`, as text
  std::string path;      // exactly as the request gave it
};

// A whole message attached as message/rfc822 (a forward), its bytes
// untouched; shared because messages are copied between the send steps.
struct ForwardedMessage {
  std::shared_ptr<const std::string> bytes;
  std::string filename;  // for transports that want a file name ("Subject.eml")
};

struct OutgoingMessage {
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::vector<OutgoingAttachment> attachments;
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::optional<std::string> reply_to;
  // Threading, every id without angle brackets: this message's own id, the
  // id it answers and the ids of the conversation before it, oldest first.
  std::string message_id;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  // Attached after the body, before the files.
  std::optional<ForwardedMessage> forwarded;
};

}  // namespace vb
