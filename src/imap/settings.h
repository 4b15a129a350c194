// ImapSettings: how to reach and log in to one account's IMAP server, built
// from the Account row and its resolved IMAP password.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/secret.h"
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
};

// Fails with "no IMAP password stored for {email} — open the account in
// Vornel and save it once" when the credentials hold no IMAP password.
Result<ImapSettings, std::string> imap_settings_for(const Account& account,
                                                    const AccountCredentials& credentials);

// "{host}:{port}:{username}:{Ssl|StartTls|None}"; the password is not part of it.
std::string session_key(const ImapSettings& settings);

}  // namespace vb
