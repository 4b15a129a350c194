// Store: the one open connection to the desktop client's vornel.db, the
// Account record read from its `accounts` table, and the special-use folder
// lookup. Copies of a Store share that one connection, which closes with the
// last copy. Safe from any thread: every use of the connection holds its
// lock (each function here takes it; code that uses handle() takes lock()),
// so statements of concurrent operations never interleave. Nothing read is
// cached between calls (only the lookup's prepared statement is kept).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
  // Held while the connection is in use. Reentrant, so a function holding it
  // may call the functions below.
  using Lock = std::unique_lock<std::recursive_mutex>;

  Store(const Store&) = default;
  Store& operator=(const Store&) = default;
  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  ~Store() = default;

  // Takes the connection's lock (a moved-from Store gives an empty lock).
  Lock lock() const;
  // The raw handle, for the statements of the send bookkeeping; use it only
  // while holding lock(). Null for a moved-from Store.
  sqlite3* handle() const;

 private:
  struct Connection;
  friend Result<Store, std::string> open_store(const std::filesystem::path& path);
  friend std::optional<std::string> special_use_folder(Store&, std::int64_t, const std::string&);
  explicit Store(sqlite3* db);

  std::shared_ptr<Connection> connection_;
};

// Opens read-write without creating the file; busy timeout 15000 ms.
// Errors: "open {path}: {cause}", "busy_timeout: {cause}".
Result<Store, std::string> open_store(const std::filesystem::path& path);

// Every account, ordered by sort_order then id; or the database's message.
Result<std::vector<Account>, std::string> load_accounts(Store& store);

// Calls `each` with every account in load_accounts' order, one at a time,
// so that no list of them all is held; the store's lock is held while a row
// is read, not while `each` runs. Stops at the first database error and
// returns its message.
Result<void, std::string> for_each_account(Store& store,
                                           const std::function<void(Account&&)>& each);

// The folder the desktop client marked for `special_use` ("sent", "trash")
// for the account; nothing on no row, NULL, or any database error.
std::optional<std::string> special_use_folder(Store& store, std::int64_t account_id,
                                              const std::string& special_use);

}  // namespace vb
