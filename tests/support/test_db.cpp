/*
 * Builds a temporary desktop-client folder with an SQLite database and lets tests fill and inspect
 * it. The constructor lays out the folders and runs the schema; after that, each operation opens
 * its own connection and closes it before returning. No connection stays open between calls, so
 * the program under test can use the same file in the meantime. Errors from SQLite surface as
 * std::runtime_error with its message.
 */
#include "test_db.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vb::test {
namespace {

// mkdtemp replaces the six X characters in place, so `pattern` is the real path when it is
// returned.
std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vbtest-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Owns one connection for the length of a scope, so it is closed on exceptions too. Statements
// must be finalized first: sqlite3_close refuses to close a connection that still has some.
struct Db {
  explicit Db(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
      // SQLite normally hands out a handle even when opening fails, and the message belongs to it,
      // so it is copied before the close. The destructor does not run for a constructor that
      // throws, hence the explicit close.
      std::string msg = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error("open test db: " + msg);
    }
    // Waits up to 15 seconds for a lock held by another connection, such as the bridge's, before
    // giving up with a busy error.
    sqlite3_busy_timeout(db, 15000);
  }
  ~Db() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

// An unset value becomes NULL, while an empty string is stored as empty text. Parameter numbers
// start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so `v` need not outlive the call.
void bind_text(sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
  if (v) {
    sqlite3_bind_text(st, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(st, i);
  }
}

void bind_int(sqlite3_stmt* st, int i, const std::optional<std::int64_t>& v) {
  if (v) {
    sqlite3_bind_int64(st, i, *v);
  } else {
    sqlite3_bind_null(st, i);
  }
}

}  // namespace

AccountRow account_row(std::int64_t id, std::optional<std::string> email,
                       std::optional<std::int64_t> sort_order) {
  AccountRow r;
  r.id = id;
  r.email = std::move(email);
  r.sort_order = sort_order;
  return r;
}

// The password goes into the `imap_password_enc` column exactly as given, with no encryption. The
// SMTP and Resend columns stay NULL, so a test that sends mail has to set them itself.
AccountRow imap_account_row(const std::string& email, std::int64_t port, const std::string& user,
                            const std::string& password) {
  AccountRow r = account_row(1, email);
  r.imap_host = "localhost";
  r.imap_port = port;
  r.imap_security = "ssl";
  r.imap_username = user;
  r.imap_password_enc = password;
  return r;
}

// The schema file is read once, from the source tree path compiled in as VB_SOURCE_DIR. The string
// is static, so the returned pointer stays valid after the call.
const char* test_schema_sql() {
  static const std::string schema = [] {
    std::ifstream in(std::filesystem::path(VB_SOURCE_DIR) / "tests/support/schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return schema.c_str();
}

// `home_` is built from `root_`, which works because `root_` is declared first. The folders must
// exist before exec() runs, since SQLite creates a missing database file but not its directory.
TestDatabase::TestDatabase() : root_(make_temp_dir()), home_(root_ / "Vornel-Mail") {
  std::filesystem::create_directories(home_ / "vornel-files");
  std::ofstream(home_ / "Vornel.exe") << "not a real program\n";
  exec(test_schema_sql());
}

TestDatabase::~TestDatabase() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TestDatabase::database() const { return home_ / "vornel-files" / "vornel.db"; }

// Accepts several statements separated by semicolons. When one fails, those before it stay in
// effect unless the SQL opened a transaction.
void TestDatabase::exec(const std::string& sql) {
  Db db(database());
  char* err = nullptr;
  if (sqlite3_exec(db.db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // SQLite allocates the message, so it is copied and then released with sqlite3_free.
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("exec: " + msg);
  }
}

// Only the first statement in `sql` runs, as prepare compiles up to its end.
std::vector<std::vector<std::string>> TestDatabase::query(const std::string& sql) {
  Db db(database());
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db.db));
  }
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (sqlite3_column_type(st, i) == SQLITE_NULL) {
        // A text column that holds the word NULL looks the same in the result.
        row.emplace_back("NULL");
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        // sqlite3_column_text converts the value first, so the byte count that follows is that of
        // the text: the integer 42 gives "42" with length 2. The explicit length keeps embedded
        // zero bytes, and the copy is needed because the pointer expires at the next step.
        row.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return rows;
}

// The numbers in the bind calls match the ?N placeholders, which follow the column list. A new
// column needs a change in all three places.
void TestDatabase::add_account(const AccountRow& r) {
  Db db(database());
  const char* sql =
      "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, "
      "imap_username, imap_password_enc, smtp_mode, smtp_host, smtp_port, smtp_security, "
      "smtp_username, smtp_password_enc, resend_api_key_enc, resend_from_address, "
      "signature_html, sort_order) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,"
      "?16,?17,?18)";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.db, sql, -1, &st, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db.db));
  }
  sqlite3_bind_int64(st, 1, r.id);
  bind_text(st, 2, r.email);
  bind_text(st, 3, r.display_name);
  bind_text(st, 4, r.imap_host);
  bind_int(st, 5, r.imap_port);
  bind_text(st, 6, r.imap_security);
  bind_text(st, 7, r.imap_username);
  bind_text(st, 8, r.imap_password_enc);
  bind_text(st, 9, r.smtp_mode);
  bind_text(st, 10, r.smtp_host);
  bind_int(st, 11, r.smtp_port);
  bind_text(st, 12, r.smtp_security);
  bind_text(st, 13, r.smtp_username);
  bind_text(st, 14, r.smtp_password_enc);
  bind_text(st, 15, r.resend_api_key_enc);
  bind_text(st, 16, r.resend_from_address);
  bind_text(st, 17, r.signature_html);
  bind_int(st, 18, r.sort_order);
  int rc = sqlite3_step(st);
  // Finalized before the check, so the connection can close even when the insert throws. A
  // successful INSERT returns SQLITE_DONE, not SQLITE_OK.
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("insert: ") + sqlite3_errmsg(db.db));
}

// The parameters arrive as special use, then path, but the statement takes path as ?2 and special
// use as ?3. Swapping the binds would still insert a row, with the two values exchanged.
void TestDatabase::add_folder(std::int64_t account_id, const std::string& special_use,
                              const std::string& path) {
  Db db(database());
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.db, "INSERT INTO folders (account_id, path, special_use) VALUES (?1,?2,?3)",
                     -1, &st, nullptr);
  sqlite3_bind_int64(st, 1, account_id);
  sqlite3_bind_text(st, 2, path.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, special_use.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("insert: ") + sqlite3_errmsg(db.db));
}

}  // namespace vb::test
