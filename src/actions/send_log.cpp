#include "actions/send_log.h"

#include <sqlite3.h>

#include <chrono>

#include "common/json.h"
#include "common/text.h"

namespace vb {

const char* const kSentLogInsertSql =
    "INSERT INTO sent_log (\n"
    "             account_id, provider_message_id, mode, reply_uid,\n"
    "             from_address, to_addresses, cc_addresses, bcc_addresses,\n"
    "             subject, html_body, text_body, attachments_json,\n"
    "             imap_appended, sent_at\n"
    "         ) VALUES (?1,?2,'new',NULL,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)";

const char* const kContactUpsertSql =
    "INSERT INTO contacts (email, display_name, interaction_count, last_interaction_at)\n"
    "         VALUES (?1, ?2, 1, unixepoch())\n"
    "         ON CONFLICT(email) DO UPDATE SET\n"
    "           display_name = COALESCE(NULLIF(excluded.display_name, ''), contacts.display_name),\n"
    "           interaction_count = contacts.interaction_count + 1,\n"
    "           last_interaction_at = unixepoch()";

namespace {

// A prepared statement finalised on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (db) sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  void text(int index, const std::optional<std::string>& value) {
    if (value) {
      sqlite3_bind_text(stmt_, index, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(stmt_, index);
    }
  }
  void integer(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  bool run() { return sqlite3_step(stmt_) == SQLITE_DONE; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::optional<std::string> joined_or_null(const std::vector<std::string>& list) {
  if (list.empty()) return std::nullopt;
  return join(list, ", ");
}

std::optional<std::string> attachments_json(const OutgoingMessage& message) {
  if (message.attachments.empty()) return std::nullopt;
  // Written by hand so that filename comes before path in each object.
  std::string out = "[";
  for (std::size_t i = 0; i < message.attachments.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"filename\":" + render_compact(Json(message.attachments[i].filename)) +
           ",\"path\":" + render_compact(Json(message.attachments[i].path)) + "}";
  }
  return out + "]";
}

std::int64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace

std::optional<std::int64_t> record_sent(Store& store, const OutgoingMessage& message,
                                        const SentRecord& record) {
  const Store::Lock lock = store.lock();
  Statement st(store.handle(), kSentLogInsertSql);
  if (!st.ok()) return std::nullopt;
  st.integer(1, record.account_id);
  st.text(2, record.provider_message_id);
  st.text(3, message.from);
  st.text(4, join(message.to, ", "));
  st.text(5, joined_or_null(message.cc));
  st.text(6, joined_or_null(message.bcc));
  st.text(7, message.subject);
  st.text(8, message.html);
  st.text(9, message.text);
  st.text(10, attachments_json(message));
  st.integer(11, record.imap_appended ? 1 : 0);
  st.integer(12, now_seconds());
  if (!st.run()) return std::nullopt;
  return sqlite3_last_insert_rowid(store.handle());
}

ContactKey contact_key(std::string_view recipient) {
  std::string_view r = trim(recipient);
  std::size_t open = r.rfind('<');
  std::size_t close = r.rfind('>');
  ContactKey key;
  std::string_view address = r;
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    address = trim(r.substr(open + 1, close - open - 1));
    std::string_view name = trim(r.substr(0, open));
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    name = trim(name);
    if (!name.empty()) key.name = std::string(name);
  }
  key.address = to_lower_unicode(trim(address));
  return key;
}

void count_contacts(Store& store, const OutgoingMessage& message) {
  const Store::Lock lock = store.lock();
  for (const auto* list : {&message.to, &message.cc, &message.bcc}) {
    for (const auto& recipient : *list) {
      ContactKey key = contact_key(recipient);
      if (key.address.find('@') == std::string::npos) continue;
      Statement st(store.handle(), kContactUpsertSql);
      if (!st.ok()) continue;
      st.text(1, key.address);
      st.text(2, key.name);
      st.run();
    }
  }
}

}  // namespace vb
