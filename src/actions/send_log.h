// The desktop client's bookkeeping after a send: the sent_log row and one
// contacts upsert per recipient, written together in one transaction right
// after delivery, then the row's imap_appended mark once the Sent copy is
// stored. Bound parameters only. Uses the Store's connection on the
// caller's task (not thread-safe).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/message.h"
#include "store/store.h"

namespace vb {

extern const char* const kSentLogInsertSql;
// The same row with its mode and reply_uid bound (?13, ?14), for replies
// and forwards.
extern const char* const kSentLogInsertModeSql;
extern const char* const kContactUpsertSql;
extern const char* const kMarkAppendedSql;

// What the delivery bookkeeping wrote: the new sent_log row id, and one
// text per item that could not be written ("sent_log row: {cause}",
// "contact {address}: {cause}", "contacts: {cause}", or "sent_log row and
// contacts: {cause}" when the transaction as a whole failed).
struct DeliveryRecord {
  std::optional<std::int64_t> log_id;
  std::vector<std::string> not_recorded;
};

// How sent_log records a send besides the message: its mode ("new",
// "reply", "forward") and, for a reply or a forward, the original's uid.
struct SendKind {
  std::string mode = "new";
  std::optional<std::uint32_t> reply_uid;
};

// In one transaction (so a busy database costs one wait): the sent_log row
// with imap_appended 0 and the kind's mode and reply_uid, then every To, Cc and Bcc recipient whose key holds
// an at sign. A failed row or upsert is skipped and reported; the rest is
// still written.
DeliveryRecord record_delivery(Store& store, const OutgoingMessage& message,
                               std::int64_t account_id,
                               const std::optional<std::string>& provider_message_id,
                               const SendKind& kind);

// Sets imap_appended to 1 on the row; "imap_appended on sent_log row {id}:
// {cause}" when that fails.
std::optional<std::string> mark_appended(Store& store, std::int64_t log_id);

// How a recipient is counted: its lowercased address and display name.
struct ContactKey {
  std::string address;
  std::optional<std::string> name;
};
ContactKey contact_key(std::string_view recipient);

}  // namespace vb
