// ImapSettings: how to reach and log in to one account's IMAP server, built
// from the Account row and its resolved IMAP password, and how long its
// network steps may wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/secret.h"
#include "net/limits.h"
#include "store/credentials.h"
#include "store/store.h"

namespace vb {

enum class ImapSecurity { Ssl, StartTls, None };

struct ImapSettings {
  std::string host;
  std::string username;
  Secret password;
  std::uint16_t port = 993;
  ImapSecurity security = ImapSecurity::Ssl;
  // The inactivity limit of every step.
  std::chrono::seconds timeout = net::kDefaultTimeout;
  // An end that connecting and logging in must also meet (a caller that
  // must not wait longer, such as the Sent copy); not part of the session.
  std::optional<net::Deadline> deadline;
};

// Fails with "no IMAP password stored for {email} — open the account in
// Vornel and save it once" when the credentials hold no IMAP password.
// `timeout` is the run's inactivity limit.
Result<ImapSettings, std::string> imap_settings_for(const Account& account,
                                                    const AccountCredentials& credentials,
                                                    std::chrono::seconds timeout);

// "{host}:{port}:{username}:{Ssl|StartTls|None}"; the password and the
// limits are not part of it.
std::string session_key(const ImapSettings& settings);

}  // namespace vb
