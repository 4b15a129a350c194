// Reading one fetched message: the raw RFC 5322 bytes become the JSON object
// of a read (headers, chosen body text, attachment list), or the parts of it
// that a reply or a forward takes over. Pure over bytes: no
// sockets, no state kept between calls; safe to call from any thread once
// GMime is initialised (the function calls ensure_gmime() itself).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/message_feed.h"

namespace vb {

// The object with the keys subject, from, to, cc, date, messageId,
// inReplyTo, references, text, truncated and attachments; the caller adds
// account, folder and uid. `text` holds at most `max_chars` Unicode scalar
// values. Fails with a parse error when the bytes hold no message.
Result<Json> read_message_json(std::string_view raw, std::uint32_t max_chars);
// The same object for a message whose bytes arrive through `feed` while
// it is parsed; returns once the feed has them all, or fails with a parse
// error when it was closed short.
Result<Json> read_message_json(MessageFeed& feed, std::uint32_t max_chars);

// One mailbox of an address header, name and address trimmed (either may
// be empty, not both).
struct MailboxEntry {
  std::string name;
  std::string address;
};

// What answering or forwarding a message needs from it.
struct OriginalMessage {
  std::string subject;  // decoded and trimmed; "" when absent
  std::vector<MailboxEntry> from, reply_to, to, cc;  // group members in place
  std::optional<std::string> date;  // "Tue, 2 Jan 2024 10:00 +0100", its own offset
  std::optional<std::string> message_id;  // without brackets, as read_message reports it
  std::vector<std::string> in_reply_to;   // every id, in order, without brackets
  std::vector<std::string> references;
  std::string text;  // the body text as read_message builds it, never truncated
};

// Fails with a parse error when the bytes hold no message.
Result<OriginalMessage> read_original(std::string_view raw);

}  // namespace vb
