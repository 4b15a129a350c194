// save_draft: a message composed as send_email composes it (optionally as
// a reply to a message, with the reply headers), stored in the account's
// Drafts folder with \Draft and \Seen. Nothing is sent and nothing is
// written to the desktop client's database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "actions/context.h"
#include "actions/send.h"
#include "imap/operations.h"

namespace vb {

struct DraftRequest {
  SendRequest message;  // its recipients, subject and body may be missing
  std::optional<std::uint32_t> reply_uid;  // the message the draft answers
  std::string folder = "INBOX";            // where that message is
};

Task<OpResult> save_draft(BridgeContext& context, DraftRequest request);

}  // namespace vb
