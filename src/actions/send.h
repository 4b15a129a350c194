// send_email: checks, composition, delivery (SMTP or Resend), then the
// desktop client's bookkeeping (the sent_log row and contacts at once, the
// Sent copy, then the row's imap_appended mark). The result's `notRecorded`
// lists, one text each, what could not be recorded after delivery.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "actions/context.h"
#include "actions/send_log.h"
#include "imap/operations.h"
#include "smtp/message.h"
#include "store/credentials.h"
#include "store/store.h"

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

// Everything after the checks and composition, shared by every operation
// that sends: the dry run's rendering, or delivery (with the transport
// checks), the Sent copy and the bookkeeping, then the result object.
Task<OpResult> send_composed(BridgeContext& context, const Account& account,
                             const AccountCredentials& credentials, const OutgoingMessage& message,
                             bool dry_run, SendKind kind);

}  // namespace vb
