/*
 * Writes the records of a delivered message to SQLite. The log row and the contact upserts share
 * one immediate transaction under the store's lock: a single failed statement is noted and the
 * rest goes on, but if the transaction itself is lost, the notes are replaced by one text for the
 * whole. The mark for a stored Sent copy is a separate, later update that uses the row id from the
 * first step. Database failures come back as texts, because the message has already gone out by
 * then.
 */
#include "actions/send_log.h"

#include <sqlite3.h>

#include <chrono>

#include "common/json.h"
#include "common/text.h"

namespace vb {

// Parameters ?1 to ?12 mean the same in both inserts, so one set of binds serves either.
const char* const kSentLogInsertSql =
    "INSERT INTO sent_log (\n"
    "             account_id, provider_message_id, mode, reply_uid,\n"
    "             from_address, to_addresses, cc_addresses, bcc_addresses,\n"
    "             subject, html_body, text_body, attachments_json,\n"
    "             imap_appended, sent_at\n"
    "         ) VALUES (?1,?2,'new',NULL,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)";

// ?13 and ?14 stand third and fourth in the list but are numbered last, so that the shared
// parameters keep their numbers.
const char* const kSentLogInsertModeSql =
    "INSERT INTO sent_log (\n"
    "             account_id, provider_message_id, mode, reply_uid,\n"
    "             from_address, to_addresses, cc_addresses, bcc_addresses,\n"
    "             subject, html_body, text_body, attachments_json,\n"
    "             imap_appended, sent_at\n"
    "         ) VALUES (?1,?2,?13,?14,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)";

// A new contact starts at a count of 1 and each later upsert adds 1. An empty or NULL name keeps
// the stored one: NULLIF turns '' into NULL and COALESCE falls back. ON CONFLICT needs a unique
// constraint on email.
const char* const kContactUpsertSql =
    "INSERT INTO contacts (email, display_name, interaction_count, last_interaction_at)\n"
    "         VALUES (?1, ?2, 1, unixepoch())\n"
    "         ON CONFLICT(email) DO UPDATE SET\n"
    "           display_name = COALESCE(NULLIF(excluded.display_name, ''), contacts.display_name),\n"
    "           interaction_count = contacts.interaction_count + 1,\n"
    "           last_interaction_at = unixepoch()";

const char* const kMarkAppendedSql = "UPDATE sent_log SET imap_appended = 1 WHERE id = ?1";

namespace {

// A prepared statement finalised on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // A failed prepare leaves `stmt_` null, which ok() reports; finalising a null statement does
    // nothing.
    if (db) sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  void text(int index, const std::optional<std::string>& value) {
    if (value) {
      // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries, such as a
      // joined address list, that are gone before run().
      sqlite3_bind_text(stmt_, index, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(stmt_, index);
    }
  }
  void integer(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  // Runs the statement once and makes it ready for new bindings.
  bool run() {
    const bool done = sqlite3_step(stmt_) == SQLITE_DONE;
    // Copied right away, since later calls on the connection can replace the message.
    if (!done) failure_ = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    // Reset alone keeps the old bindings, and a value could then carry over into the next row.
    sqlite3_clear_bindings(stmt_);
    return done;
  }
  // Why preparing or the last run failed: the connection's message.
  std::string failure() const {
    // With no text from a run, the failure came from preparing and is read from the connection, so
    // ask before another statement uses it.
    if (!failure_.empty()) return failure_;
    return db_ ? sqlite3_errmsg(db_) : "no database";
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string failure_;
};

std::optional<std::string> joined_or_null(const std::vector<std::string>& list) {
  if (list.empty()) return std::nullopt;
  return join(list, ", ");
}

// NULL without attachments; otherwise an array such as [{"filename":"a.txt","path":"/tmp/a.txt"}],
// with render_compact doing the quoting and escaping.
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
  // A clock set before 1970 is stored as 0.
  return seconds < 0 ? 0 : seconds;
}

// Runs SQL without results; the connection's message on failure.
std::optional<std::string> execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return std::nullopt;
  return std::string(sqlite3_errmsg(db));
}

// The mode and reply_uid of a reply or forward row (?13, ?14).
void bind_kind(Statement& st, const SendKind& kind) {
  st.text(13, kind.mode);
  if (kind.reply_uid) {
    st.integer(14, *kind.reply_uid);
  } else {
    st.text(14, std::nullopt);
  }
}

// The writes inside the delivery transaction. A failed statement is noted
// and skipped; one that made SQLite roll the whole transaction back (a full
// disk, RAISE(ROLLBACK)) ends it, since nothing written before remains.
class DeliveryWriter {
 public:
  DeliveryWriter(sqlite3* db, DeliveryRecord& record) : db_(db), record_(record) {}

  bool lost() const { return lost_.has_value(); }
  const std::string& lost_cause() const { return *lost_; }

  void insert_log_row(const OutgoingMessage& message, std::int64_t account_id,
                      const std::optional<std::string>& provider_message_id,
                      const SendKind& kind) {
    // A reply uid forces the longer insert even in mode "new", because the short one would write
    // NULL for it.
    const bool plain = kind.mode == "new" && !kind.reply_uid;
    Statement st(db_, plain ? kSentLogInsertSql : kSentLogInsertModeSql);
    if (st.ok()) {
      st.integer(1, account_id);
      st.text(2, provider_message_id);
      st.text(3, message.from);
      st.text(4, join(message.to, ", "));
      st.text(5, joined_or_null(message.cc));
      st.text(6, joined_or_null(message.bcc));
      st.text(7, message.subject);
      st.text(8, message.html);
      st.text(9, message.text);
      st.text(10, attachments_json(message));
      st.integer(11, 0);  // set once the Sent copy is stored
      st.integer(12, now_seconds());
      if (!plain) bind_kind(st, kind);
      if (st.run()) {
        // Read before the contacts are written, as a newly inserted contact would change the
        // connection's last row id.
        record_.log_id = sqlite3_last_insert_rowid(db_);
        return;
      }
    }
    note("sent_log row", st.failure());
  }

  void upsert_contacts(const OutgoingMessage& message) {
    Statement st(db_, kContactUpsertSql);
    // An address listed in both To and Cc is upserted twice, and its count rises by 2.
    for (const auto* list : {&message.to, &message.cc, &message.bcc}) {
      for (const auto& recipient : *list) {
        ContactKey key = contact_key(recipient);
        // A recipient without an at sign is passed over and not reported.
        if (key.address.find('@') == std::string::npos) continue;
        // Tested only once there is a contact to write, so a statement that failed to prepare is
        // reported once, and not at all when no recipient qualifies.
        if (!st.ok()) return note("contacts", st.failure());
        st.text(1, key.address);
        st.text(2, key.name);
        if (!st.run()) note("contact " + key.address, st.failure());
        // A plain failure moves on to the next recipient; after a rollback, further upserts would
        // each commit on their own.
        if (lost()) return;
      }
    }
  }

 private:
  void note(const std::string& what, const std::string& cause) {
    record_.not_recorded.push_back(what + ": " + cause);
    // Autocommit is off between BEGIN and its end. If it is on again here, SQLite has already
    // rolled the transaction back.
    if (sqlite3_get_autocommit(db_) != 0) lost_ = cause;
  }

  sqlite3* db_;
  DeliveryRecord& record_;
  std::optional<std::string> lost_;
};

}  // namespace

DeliveryRecord record_delivery(Store& store, const OutgoingMessage& message,
                               std::int64_t account_id,
                               const std::optional<std::string>& provider_message_id,
                               const SendKind& kind) {
  // Held from BEGIN to the end, so no other holder of the lock can slip statements into this
  // transaction.
  const Store::Lock lock = store.lock();
  sqlite3* db = store.handle();
  DeliveryRecord record;
  // IMMEDIATE takes the write lock up front: one busy wait for the lot.
  std::optional<std::string> lost = execute(db, "BEGIN IMMEDIATE");
  if (!lost) {
    DeliveryWriter writer(db, record);
    writer.insert_log_row(message, account_id, provider_message_id, kind);
    if (!writer.lost()) writer.upsert_contacts(message);
    if (writer.lost()) {
      // The assignment leaves `lost` empty when COMMIT succeeds. When it fails, the transaction
      // may still be open, and the ROLLBACK closes it so that the next BEGIN can work. Its own
      // result is dropped in favour of COMMIT's cause.
      lost = writer.lost_cause();
    } else if ((lost = execute(db, "COMMIT"))) {
      execute(db, "ROLLBACK");
    }
  }
  if (lost) {
    // The row id and the single notes describe writes that no longer exist. Clearing the id also
    // keeps the caller from marking a row that was never kept.
    record.log_id.reset();
    record.not_recorded = {"sent_log row and contacts: " + *lost};
  }
  return record;
}

// Runs as its own transaction, because the Sent copy is filed only after the delivery record is
// committed. An id that matches no row changes nothing and still counts as success.
std::optional<std::string> mark_appended(Store& store, std::int64_t log_id) {
  const Store::Lock lock = store.lock();
  Statement st(store.handle(), kMarkAppendedSql);
  if (st.ok()) {
    st.integer(1, log_id);
    if (st.run()) return std::nullopt;
  }
  return "imap_appended on sent_log row " + std::to_string(log_id) + ": " + st.failure();
}

// Splits a recipient into name and address: "Team" <X@Y> gives the name Team and the address x@y.
ContactKey contact_key(std::string_view recipient) {
  std::string_view r = trim(recipient);
  // Searched from the right, so an earlier bracket inside the display name is not taken for the
  // address.
  std::size_t open = r.rfind('<');
  std::size_t close = r.rfind('>');
  ContactKey key;
  std::string_view address = r;
  // Without a bracket pair in this order the whole trimmed text is the address and there is no
  // name.
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    address = trim(r.substr(open + 1, close - open - 1));
    std::string_view name = trim(r.substr(0, open));
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    // Trimmed again for spaces that stood inside the quotes.
    name = trim(name);
    if (!name.empty()) key.name = std::string(name);
  }
  // Lowercased so that spellings differing only in case meet in one contacts row.
  key.address = to_lower_unicode(trim(address));
  return key;
}

}  // namespace vb
