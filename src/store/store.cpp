/*
 * Reads accounts and special-use folders from an SQLite database through one shared connection
 * guarded by a mutex. open_store makes the connection, and each query takes the lock before it
 * touches the handle and treats a null handle as a database that is not open. Account rows pass
 * through column readers that tolerate odd storage classes, except in the id, and are handed to a
 * callback one by one with the lock released. Folder lookups come in two forms, a cached statement
 * for one account and a single query for all of them. Account loading reports errors as text,
 * while folder lookups turn them into an empty answer.
 */
#include "store/store.h"

#include <sqlite3.h>

#include <memory>
#include <utility>

#include "common/text.h"
#include "common/utf16.h"
#include "store/conversions.h"
#include "store/special_use.h"

namespace vb {
namespace {

// How long SQLite keeps retrying a locked database before it gives up with SQLITE_BUSY: 15
// seconds.
constexpr int kBusyTimeoutMs = 15000;

// read_account takes these columns by position, 0 to 16, so a change to the list must be made
// there too. The id breaks ties in sort_order and keeps the order stable.
constexpr const char* kLoadAccountsSql =
    "SELECT id, email, display_name, imap_host, imap_port, imap_security, imap_username, "
    "imap_password_enc, smtp_mode, smtp_host, smtp_port, smtp_security, smtp_username, "
    "smtp_password_enc, resend_api_key_enc, resend_from_address, signature_html "
    "FROM accounts ORDER BY sort_order ASC, id ASC";

constexpr const char* kSpecialUseSql =
    "SELECT path FROM folders WHERE account_id = ?1 AND special_use = ?2 LIMIT 1";

// The rows of every account, each account's in storage order: the order in
// which the single-account lookup above meets them, so the first row per
// account is the one it answers.
constexpr const char* kAllSpecialUseSql =
    "SELECT account_id, path FROM folders WHERE special_use = ?1 ORDER BY account_id, rowid";

struct StatementDeleter {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The error text belongs to the connection and the next call on it may replace it, so callers hold
// the lock and the text is copied at once.
Result<Statement, std::string> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return Err(std::string(sqlite3_errmsg(db)));
  }
  return Statement(raw);
}

std::string storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// A text field: NULL is absent; numbers become their decimal text; TEXT and
// BLOB bytes are read as UTF-8 with invalid sequences replaced.
std::optional<std::string> text_column(sqlite3_stmt* stmt, int col) {
  // The type is asked for before any value is fetched, since SQLite leaves it undefined after a
  // conversion.
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(stmt, col));
    case SQLITE_FLOAT:
      return real_to_text(sqlite3_column_double(stmt, col));
    case SQLITE_TEXT: {
      // The text is fetched before its length, so that the byte count refers to the UTF-8 form.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
      return make_valid_utf8(std::string_view(p ? p : "", p ? n : 0));
    }
    default: {
      // SQLite returns a null pointer for a zero-length BLOB; it becomes an empty string, not an
      // absent one.
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, col));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
      return make_valid_utf8(std::string_view(p ? p : "", p ? n : 0));
    }
  }
}

// The fallback replaces NULL only; an empty string in the row stays empty.
std::string text_or(sqlite3_stmt* stmt, int col, const char* fallback) {
  auto text = text_column(stmt, col);
  return text ? std::move(*text) : std::string(fallback);
}

// A port field: numbers and decimal text give a value cut to 16 bits; NULL,
// BLOB and text that is not a number are absent.
std::optional<std::uint16_t> port_column(sqlite3_stmt* stmt, int col) {
  std::optional<std::int64_t> value;
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      value = sqlite3_column_int64(stmt, col);
      break;
    case SQLITE_FLOAT:
      value = real_to_i64(sqlite3_column_double(stmt, col));
      break;
    case SQLITE_TEXT:
      // The dereference holds because text_column is absent only for NULL, and this case is TEXT.
      value = text_to_i64(*text_column(stmt, col));
      break;
    default:
      break;
  }
  if (!value) return std::nullopt;
  // Out-of-range numbers wrap instead of being refused: 66529 is 65536 + 993 and gives 993.
  return port_bits(*value);
}

Result<Account, std::string> read_account(sqlite3_stmt* stmt) {
  // The id is the one strict column: it keys folder lookups and credential names, so a row without
  // an integer id is an error, not a guess.
  const int id_type = sqlite3_column_type(stmt, 0);
  if (id_type != SQLITE_INTEGER) {
    return Err("datatype mismatch: column 0 (id) holds " + storage_class_name(id_type) +
               ", expected INTEGER");
  }
  Account a;
  a.id = sqlite3_column_int64(stmt, 0);
  a.email = text_or(stmt, 1, "");
  a.display_name = text_column(stmt, 2);
  a.imap_host = text_or(stmt, 3, "");
  // 993 stands in for any port that port_column finds absent, so for text such as "abc" as well as
  // for NULL.
  a.imap_port = port_column(stmt, 4).value_or(993);
  a.imap_security = text_or(stmt, 5, "ssl");
  a.imap_username = text_column(stmt, 6);
  a.imap_password_enc = text_column(stmt, 7);
  a.smtp_mode = text_or(stmt, 8, "smtp");
  a.smtp_host = text_column(stmt, 9);
  a.smtp_port = port_column(stmt, 10);
  a.smtp_security = text_column(stmt, 11);
  a.smtp_username = text_column(stmt, 12);
  a.smtp_password_enc = text_column(stmt, 13);
  a.resend_api_key_enc = text_column(stmt, 14);
  a.resend_from_address = text_column(stmt, 15);
  a.signature_html = text_column(stmt, 16);
  return a;
}

}  // namespace

// The shared connection and the lookup statement prepared on it.
struct Store::Connection {
  explicit Connection(sqlite3* handle) : db(handle) {}
  ~Connection() {
    // Must come before the close: sqlite3_close_v2 keeps a connection alive while statements on it
    // remain.
    sqlite3_finalize(special_use);  // a no-op on null
    if (db) sqlite3_close_v2(db);
  }
  // A copy would finalize the same statement and close the same handle a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db = nullptr;
  // The special-use lookup, prepared once: a report asks once per account.
  sqlite3_stmt* special_use = nullptr;
  // Recursive, so a thread that already holds the Store's lock can call the functions below, which
  // lock again.
  std::recursive_mutex mutex;
};

Store::Store(sqlite3* db) : connection_(std::make_shared<Connection>(db)) {}

Store::Lock Store::lock() const {
  // Without a connection there is no mutex to take, so the Lock is empty; handle() then returns
  // null and callers stop there.
  return connection_ ? Lock(connection_->mutex) : Lock();
}

sqlite3* Store::handle() const { return connection_ ? connection_->db : nullptr; }

Result<Store, std::string> open_store(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error and no empty database is created.
  // SQLITE_OPEN_URI lets a path starting with "file:" be read as a URI.
  const int rc = sqlite3_open_v2(path_to_utf8(path).c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI,
                                 nullptr);
  // Owned from here on, so every early return closes the connection.
  Store store(raw);
  if (rc != SQLITE_OK) {
    // The handle is null when SQLite could not allocate it, leaving only the code to describe the
    // error.
    const std::string cause = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return Err("open " + make_valid_utf8(path_to_utf8(path)) + ": " + cause);
  }
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) {
    return Err("busy_timeout: " + std::string(sqlite3_errmsg(raw)));
  }
  return store;
}

Result<void, std::string> for_each_account(Store& store,
                                           const std::function<void(Account&&)>& each) {
  // Declared before the statement, so on return the statement is finalized while the lock is still
  // held.
  Store::Lock lock = store.lock();
  sqlite3* db = store.handle();
  if (!db) return Err("database is not open");
  auto stmt = prepare(db, kLoadAccountsSql);
  if (!stmt) return Err(std::move(stmt.error()));
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return Err(std::string(sqlite3_errmsg(db)));
    auto account = read_account(stmt->get());
    if (!account) return Err(std::move(account.error()));
    // The callback runs unlocked so that other threads can use the connection meanwhile. If the
    // caller already holds the lock, this gives up only the inner level. The statement stays open
    // in mid-read across the callback.
    lock.unlock();
    each(std::move(account.value()));
    // Taken again before the next step, which uses the shared connection.
    lock.lock();
  }
}

Result<std::vector<Account>, std::string> load_accounts(Store& store) {
  std::vector<Account> accounts;
  auto done = for_each_account(store, [&](Account&& a) { accounts.push_back(std::move(a)); });
  // All or nothing: accounts collected before the error are dropped, whereas for_each_account has
  // already delivered them to its callback.
  if (!done) return Err(std::move(done.error()));
  return accounts;
}

// An absent result covers no matching row, a NULL path and any database error alike.
std::optional<std::string> special_use_folder(Store& store, std::int64_t account_id,
                                              const std::string& special_use) {
  const Store::Lock lock = store.lock();
  if (!store.handle()) return std::nullopt;
  Store::Connection& c = *store.connection_;
  if (!c.special_use &&
      sqlite3_prepare_v3(c.db, kSpecialUseSql, -1, SQLITE_PREPARE_PERSISTENT, &c.special_use,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(c.special_use);
    // Left null, so the next lookup tries to prepare it again.
    c.special_use = nullptr;
    return std::nullopt;
  }
  sqlite3_stmt* s = c.special_use;
  // Reset on every way out, so no read stays open between lookups.
  struct Reset {
    // Declared after the lock, so the reset runs before the lock is released and no other thread
    // meets a half-used statement.
    sqlite3_stmt* s;
    ~Reset() {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  } reset{s};
  if (sqlite3_bind_int64(s, 1, account_id) != SQLITE_OK ||
      sqlite3_bind_text(s, 2, special_use.data(), static_cast<int>(special_use.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    return std::nullopt;
  }
  if (sqlite3_step(s) != SQLITE_ROW) return std::nullopt;
  // The path is copied into the result before the reset invalidates the column's memory.
  return text_column(s, 0);
}

std::map<std::int64_t, std::optional<std::string>> special_use_folders(
    Store& store, const std::string& special_use) {
  std::map<std::int64_t, std::optional<std::string>> folders;
  const Store::Lock lock = store.lock();
  sqlite3* db = store.handle();
  if (!db) return folders;
  auto stmt = prepare(db, kAllSpecialUseSql);
  if (!stmt) return folders;
  sqlite3_stmt* s = stmt->get();
  if (sqlite3_bind_text(s, 1, special_use.data(), static_cast<int>(special_use.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    return folders;
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    // emplace ignores a key that is already there. Rows (1, "Sent"), (1, "Old"), (2, NULL) give 1
    // the path "Sent" and 2 an entry without a path, which differs from having no entry.
    folders.emplace(sqlite3_column_int64(s, 0), text_column(s, 1));  // the first row stays
  }
  // A partial map would make the accounts not yet read look as if they had no such folder.
  if (rc != SQLITE_DONE) folders.clear();
  return folders;
}

}  // namespace vb
