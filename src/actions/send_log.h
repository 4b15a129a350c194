// The desktop client's bookkeeping after a send: one sent_log row and one
// contacts upsert per recipient, with bound parameters only. Uses the
// Store's connection on the caller's task (not thread-safe).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "smtp/message.h"
#include "store/store.h"

namespace vb {

extern const char* const kSentLogInsertSql;
extern const char* const kContactUpsertSql;

struct SentRecord {
  std::int64_t account_id = 0;
  std::optional<std::string> provider_message_id;
  bool imap_appended = false;
};

// Inserts the sent_log row; the new row id, or nothing on any failure.
std::optional<std::int64_t> record_sent(Store& store, const OutgoingMessage& message,
                                        const SentRecord& record);

// How a recipient is counted: its lowercased address and display name.
struct ContactKey {
  std::string address;
  std::optional<std::string> name;
};
ContactKey contact_key(std::string_view recipient);

// Upserts every To, Cc and Bcc recipient whose key holds an at sign;
// failures are skipped one by one.
void count_contacts(Store& store, const OutgoingMessage& message);

}  // namespace vb
