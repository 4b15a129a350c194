// Test support for the organising operations: one Dovecot per server
// variant (shared by the tests of the binary), a user on it with a matching
// account row in a throw-away database, and readers of the server's state
// and of the commands the user's connections sent. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../support/servers.h"
#include "../support/test_db.h"
#include "actions/context.h"
#include "imap/operations.h"

namespace vb::test {

// Runs an operation on the process runtime and waits for its answer.
OpResult run_op(Task<OpResult> operation);

// The shared private Dovecot that advertises (or hides) MOVE and UIDPLUS,
// with command recording on.
Dovecot& shared_dovecot(bool move, bool uidplus);

// A plain message with the given subject; the subject also names its Message-ID.
std::string sample_message(const std::string& subject);

class MailAccount {
 public:
  // A fresh user (name derived from the running test) with the standard
  // folders and `extra_folders`, and account row 1 pointing at it over TLS.
  explicit MailAccount(Dovecot& server, const std::vector<std::string>& extra_folders = {});

  BridgeContext& context() { return *context_; }
  TestDatabase& database() { return db_; }
  const TestDatabase& database() const { return db_; }
  const std::string& email() const { return email_; }
  Dovecot& server() { return server_; }

  std::uint32_t deliver(const std::string& folder, const std::string& subject,
                        const std::vector<std::string>& flags = {});
  // Stores the given message bytes; returns its uid.
  std::uint32_t deliver_raw(const std::string& folder, const std::string& message,
                            const std::vector<std::string>& flags = {});
  // A message's bytes as the server keeps them (line ends shown as LF).
  std::string message(const std::string& folder, std::uint32_t uid);
  std::vector<std::uint32_t> uids(const std::string& folder);
  // Subjects of the folder's messages, in uid order.
  std::vector<std::string> subjects(const std::string& folder);
  std::vector<std::string> flags(const std::string& folder, std::uint32_t uid);
  // Every command the account's connections sent, tags removed, in order.
  std::vector<std::string> commands();

 private:
  Dovecot& server_;
  TestDatabase db_;
  std::string user_;
  std::string email_;
  std::unique_ptr<BridgeContext> context_;
};

// Whether any command could remove messages other than the ones named:
// a plain EXPUNGE, CLOSE, DELETE or EXPUNGE of any kind when `allow_uid_expunge` is false.
bool sends_bulk_removal(const std::vector<std::string>& commands, bool allow_uid_expunge);

// The commands that start with `prefix` (ASCII case ignored).
std::vector<std::string> commands_starting(const std::vector<std::string>& commands,
                                           const std::string& prefix);

}  // namespace vb::test
