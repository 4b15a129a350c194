// Conversations: reply_email answers one message and forward_email passes
// one on, each found by folder and uid. Both go through the same checks,
// composition, transports, Sent copy and bookkeeping as send_email, and
// afterwards mark the original (\Answered, $Forwarded) as best effort.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "actions/context.h"
#include "imap/operations.h"
#include "imap/settings.h"
#include "parser/message.h"
#include "store/store.h"

namespace vb {

struct ReplyRequest {
  std::string account;
  std::string folder = "INBOX";
  std::uint32_t uid = 0;
  bool all = false;  // also the original's To and Cc
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::vector<std::string> attachments;
  bool append_signature = true;
  bool dry_run = false;
};

Task<OpResult> reply_email(BridgeContext& context, ReplyRequest request);

struct ForwardRequest {
  std::string account;
  std::string folder = "INBOX";
  std::uint32_t uid = 0;
  std::vector<std::string> to;  // items may hold several addresses separated by commas
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::optional<std::string> html;  // an optional note above the forwarded message
  std::optional<std::string> text;
  std::vector<std::string> attachments;
  bool append_signature = true;
  bool dry_run = false;
};

Task<OpResult> forward_email(BridgeContext& context, ForwardRequest request);

// Shared with the other conversation operations:

// A message being answered or forwarded: its bytes and what the rules take
// from them.
struct FetchedOriginal {
  std::string raw;
  OriginalMessage original;
};

// Fetches the message without marking it read and parses it; the errors
// of read_message ("imap: no body for UID {uid}", ...).
Task<Result<FetchedOriginal, std::string>> fetch_original(const ImapSettings& settings,
                                                         std::string folder, std::uint32_t uid);

// The account's own addresses: its e-mail and its Resend sender.
std::vector<std::string> own_addresses(const Account& account);

}  // namespace vb
