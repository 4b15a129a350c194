// Credential resolution: an account's three secrets, from its row or, when
// the row holds the marker "__keychain__", from the credential store (with
// the legacy service migrated on first use). Never fails; a secret that
// cannot be read is absent.
#pragma once

#include <optional>
#include <string>

#include "common/secret.h"
#include "store/store.h"

namespace vb {

struct AccountCredentials {
  std::optional<Secret> imap_password;
  std::optional<Secret> smtp_password;
  std::optional<Secret> resend_api_key;
};

std::optional<Secret> resolve_secret(const std::string& user,
                                     const std::optional<std::string>& column);

AccountCredentials resolve_credentials(const Account& account);

}  // namespace vb
