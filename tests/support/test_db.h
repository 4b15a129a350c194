// A throw-away desktop-client installation for tests: a temporary folder
// laid out as Vornel-Mail/Vornel.exe and Vornel-Mail/vornel-files/vornel.db,
// with the tables the bridge reads and writes. Removed when destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vb::test {

// Column values for one `accounts` row; unset columns stay NULL.
struct AccountRow {
  std::int64_t id = 1;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> imap_host;
  std::optional<std::int64_t> imap_port;
  std::optional<std::string> imap_security;
  std::optional<std::string> imap_username;
  std::optional<std::string> imap_password_enc;
  std::optional<std::string> smtp_mode;
  std::optional<std::string> smtp_host;
  std::optional<std::int64_t> smtp_port;
  std::optional<std::string> smtp_security;
  std::optional<std::string> smtp_username;
  std::optional<std::string> smtp_password_enc;
  std::optional<std::string> resend_api_key_enc;
  std::optional<std::string> resend_from_address;
  std::optional<std::string> signature_html;
  std::optional<std::int64_t> sort_order;
};

// A row with the given id, email and sort order; every other column NULL.
AccountRow account_row(std::int64_t id, std::optional<std::string> email = std::nullopt,
                       std::optional<std::int64_t> sort_order = std::nullopt);

// Account 1 reading mail over implicit TLS from localhost:port as `user`,
// with its password in the row.
AccountRow imap_account_row(const std::string& email, std::int64_t port, const std::string& user,
                            const std::string& password);

class TestDatabase {
 public:
  TestDatabase();  // creates the folder, the fake Vornel.exe and the schema
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::filesystem::path& home() const { return home_; }  // .../Vornel-Mail
  std::filesystem::path database() const;                      // .../vornel-files/vornel.db

  void add_account(const AccountRow& row);
  // A `folders` row: the desktop client's special-use folder for an account.
  void add_folder(std::int64_t account_id, const std::string& special_use, const std::string& path);
  // Runs SQL (no results); throws std::runtime_error on failure.
  void exec(const std::string& sql);
  // Runs a query and returns every row, each column as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> query(const std::string& sql);

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
};

// The schema the test databases are made with (also used by the demo).
const char* test_schema_sql();

}  // namespace vb::test
