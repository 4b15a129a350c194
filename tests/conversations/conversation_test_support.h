// Test support for the conversation operations: a Dovecot user whose
// account row also sends through the SMTP test server (or the Resend
// stand-in) and files its Sent copies, and readers of what the servers got.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../organise/mail_account.h"
#include "../support/mail_servers.h"

namespace vb::test {

// The SMTP server shared by the conversation tests.
SmtpServer& shared_smtp();

// A mail account (see mail_account.h) that sends as "Me Myself" through the
// shared SMTP server, with the signature "<b>Sig</b>" and its Sent folder
// recorded. With a Resend base URL it sends through Resend instead.
class SendingAccount : public MailAccount {
 public:
  SendingAccount();
  // Switches the account to Resend with the given key (the caller points
  // VORNEL_RESEND_BASE_URL at a stand-in).
  void use_resend(const std::string& key);
  // The sent_log rows: mode, reply_uid, subject, to, cc, imap_appended.
  std::vector<std::vector<std::string>> sent_log();
  // How many messages the SMTP server got before this account's first send.
  std::size_t smtp_before() const { return smtp_before_; }
  // The messages the SMTP server received since this account was made.
  std::vector<ReceivedMail> received();

 private:
  std::size_t smtp_before_ = 0;
};

// The value of the first header `name` of a message's top header block,
// unfolded ("" when absent).
std::string header_value(const std::string& message, const std::string& name);

// The decoded text of the first text/plain and text/html parts.
std::string plain_body(const std::string& message);
std::string html_body(const std::string& message);

}  // namespace vb::test
