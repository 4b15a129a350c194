/*
 * Gives a test its own user on a Dovecot server plus a matching account row, and reads back what
 * the server holds. Tests that share a server are kept apart by unique user names, so the mail and
 * commands read for a user come from one account object. The free functions at the end filter the
 * command list that the account object returns.
 */
#include "mail_account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "common/runtime.h"
#include "common/text.h"

namespace vb::test {

OpResult run_op(Task<OpResult> operation) {
  // The runtime hands results over through a future, which needs a value
  // type that can be made empty.
  auto wrapped = [](Task<OpResult> inner) -> Task<std::optional<OpResult>> {
    co_return co_await std::move(inner);
  };
  // The wrapper always returns a filled optional, so it can be dereferenced without a check.
  return std::move(*run_sync(wrapped(std::move(operation))));
}

Dovecot& shared_dovecot(bool move, bool uidplus) {
  // A server starts when its pair of switches is first asked for and then lives until the process
  // ends. Later callers get the same one, with the users of earlier tests still on it.
  static std::map<std::pair<bool, bool>, std::unique_ptr<Dovecot>> servers;
  auto& slot = servers[{move, uidplus}];
  if (!slot) slot = std::make_unique<Dovecot>(DovecotOptions{move, uidplus, true});
  return *slot;
}

std::string sample_message(const std::string& subject) {
  return "From: Ann Example <ann@example.org>\r\n"
         "To: me@example.org\r\n"
         "Subject: " +
         subject +
         "\r\n"
         "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
         "Message-ID: <" +
         subject +
         "@example.org>\r\n"
         "\r\n"
         "Body of " +
         subject + "\r\n";
}

namespace {

std::string unique_user() {
  static std::atomic<int> counter{0};
  // The counter comes first so that the cut to 40 characters below cannot remove it. The third
  // user, made in DryRunFetchesSummariesOnly, is u3dryrunfetchessummariesonly.
  std::string name = "u" + std::to_string(++counter);
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    for (char c : std::string(info->name())) {
      if (std::isalnum(static_cast<unsigned char>(c))) name += static_cast<char>(std::tolower(c));
    }
  }
  return name.substr(0, 40);
}

}  // namespace

MailAccount::MailAccount(Dovecot& server, const std::vector<std::string>& extra_folders)
    : server_(server), user_(unique_user()), email_(user_ + "@example.org") {
  // The server user and the account row must carry the same name and password, or the bridge could
  // not log in. The row is also written before the store is opened on that database.
  server_.add_user(user_, "pw-" + user_, extra_folders);
  db_.add_account(imap_account_row(email_, server_.imaps_port(), user_, "pw-" + user_));
  auto store = open_store(db_.database());
  // A constructor cannot use ASSERT macros, which return from the function; GoogleTest reports the
  // exception as a failure of the test.
  if (!store) throw std::runtime_error(store.error());
  context_ = std::make_unique<BridgeContext>(
      BridgeContext{db_.home(), db_.database(), "test", std::move(store.value())});
}

std::uint32_t MailAccount::deliver(const std::string& folder, const std::string& subject,
                                   const std::vector<std::string>& flags) {
  return server_.deliver(user_, folder, sample_message(subject), flags);
}

std::uint32_t MailAccount::deliver_raw(const std::string& folder, const std::string& message,
                                       const std::vector<std::string>& flags) {
  return server_.deliver(user_, folder, message, flags);
}

std::string MailAccount::message(const std::string& folder, std::uint32_t uid) {
  return server_.message(user_, folder, uid);
}

std::vector<std::uint32_t> MailAccount::uids(const std::string& folder) {
  return server_.uids(user_, folder);
}

std::vector<std::string> MailAccount::subjects(const std::string& folder) {
  std::vector<std::string> out;
  for (std::uint32_t uid : uids(folder)) {
    std::istringstream lines(server_.message(user_, folder, uid));
    std::string line;
    while (std::getline(lines, line)) {
      // The prefix is nine characters long, hence substr(9). Stopping at the first match keeps a
      // similar line in the body from counting as a second subject. A message without such a line
      // adds nothing, so the result can be shorter than the uid list.
      if (line.rfind("Subject: ", 0) == 0) {
        out.emplace_back(trim(line.substr(9)));
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> MailAccount::flags(const std::string& folder, std::uint32_t uid) {
  // \Recent belongs to the session that sees a message first, not to it.
  std::vector<std::string> out;
  for (std::string& flag : server_.flags(user_, folder, uid)) {
    if (flag != "\\Recent") out.push_back(std::move(flag));
  }
  return out;
}

std::vector<std::string> MailAccount::commands() {
  std::vector<std::string> out;
  std::istringstream lines(server_.client_input(user_));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto space = line.find(' ');
    if (space == std::string::npos) continue;  // literal data or an empty line
    // Dropping the first word removes the tag: a4 UID MOVE 7 "Trash" becomes UID MOVE 7 "Trash".
    out.push_back(line.substr(space + 1));
  }
  return out;
}

bool sends_bulk_removal(const std::vector<std::string>& commands, bool allow_uid_expunge) {
  for (const std::string& raw : commands) {
    const std::string c = to_lower_ascii(raw);
    // EXPUNGE is compared as a whole, so UID EXPUNGE gets past this line and is judged by the next
    // one, according to the caller's permission. The other two are matched as prefixes, since
    // DELETE carries a folder name.
    if (c == "expunge" || c.rfind("close", 0) == 0 || c.rfind("delete", 0) == 0) return true;
    if (!allow_uid_expunge && c.find("expunge") != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> commands_starting(const std::vector<std::string>& commands,
                                           const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : commands) {
    if (starts_with_ascii_ci(c, prefix)) out.push_back(c);
  }
  return out;
}

}  // namespace vb::test
