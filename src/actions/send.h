// send_email: checks, composition, delivery (SMTP or Resend), then the
// desktop client's bookkeeping (the sent_log row and contacts at once, the
// Sent copy, then the row's imap_appended mark). The result's `notRecorded`
// lists, one text each, what could not be recorded after delivery.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "actions/context.h"
#include "imap/operations.h"

namespace vb {

struct SendRequest {
  std::string account;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::optional<std::string> reply_to;
  std::vector<std::string> attachments;
  bool append_signature = true;
  bool dry_run = false;
};

Task<OpResult> send_email(BridgeContext& context, SendRequest request);

}  // namespace vb
