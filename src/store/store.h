// Store: the one open connection to the desktop client's vornel.db, the
// Account record read from its `accounts` table, and the special-use folder
// lookup. Used by one operation at a time (not thread-safe); nothing read is
// cached between calls (only the lookup's prepared statement is kept). The send bookkeeping writes live in store_writes.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vb {

// One row of `accounts`, by value. Field names are the column names.
struct Account {
  std::int64_t id = 0;
  std::string email;
  std::optional<std::string> display_name;
  std::string imap_host;
  std::uint16_t imap_port = 993;
  std::string imap_security = "ssl";
  std::optional<std::string> imap_username;
  std::optional<std::string> imap_password_enc;
  std::string smtp_mode = "smtp";
  std::optional<std::string> smtp_host;
  std::optional<std::uint16_t> smtp_port;
  std::optional<std::string> smtp_security;
  std::optional<std::string> smtp_username;
  std::optional<std::string> smtp_password_enc;
  std::optional<std::string> resend_api_key_enc;
  std::optional<std::string> resend_from_address;
  std::optional<std::string> signature_html;
};

class Store {
 public:
  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  // The raw handle, for the statements of the send bookkeeping.
  sqlite3* handle() const { return db_; }

 private:
  friend Result<Store, std::string> open_store(const std::filesystem::path& path);
  friend std::optional<std::string> special_use_folder(Store&, std::int64_t, const std::string&);
  explicit Store(sqlite3* db) : db_(db) {}
  void close();

  sqlite3* db_ = nullptr;
  // The special-use lookup, prepared once: a report asks once per account.
  sqlite3_stmt* special_use_ = nullptr;
};

// Opens read-write without creating the file; busy timeout 15000 ms.
// Errors: "open {path}: {cause}", "busy_timeout: {cause}".
Result<Store, std::string> open_store(const std::filesystem::path& path);

// Every account, ordered by sort_order then id; or the database's message.
Result<std::vector<Account>, std::string> load_accounts(Store& store);

// The folder the desktop client marked for `special_use` ("sent", "trash")
// for the account; nothing on no row, NULL, or any database error.
std::optional<std::string> special_use_folder(Store& store, std::int64_t account_id,
                                              const std::string& special_use);

}  // namespace vb
