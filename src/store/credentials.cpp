#include "store/credentials.h"

#include <string_view>
#include <variant>

#include "store/credential_store.h"

namespace vb {
namespace {

constexpr std::string_view kMarker = "__keychain__";
constexpr const char* kService = "vornel";
constexpr const char* kLegacyService = "loom-post";

// Moves a secret found under the legacy service to the current one: the
// legacy entry is deleted only once the new entry is written, so a failed
// write leaves it to be found (and migrated) next time.
void migrate(CredentialStore& store, const std::string& user, const Secret& secret) {
  if (std::holds_alternative<std::monostate>(store.write(kService, user, secret))) {
    (void)store.remove(kLegacyService, user);
  }
}

std::optional<Secret> lookup(const std::string& user) {
  CredentialStore& store = active_credential_store();
  CredentialRead current = store.read(kService, user);
  if (auto* secret = std::get_if<Secret>(&current)) return std::move(*secret);
  if (!std::holds_alternative<CredentialNotFound>(current)) return std::nullopt;

  CredentialRead legacy = store.read(kLegacyService, user);
  auto* secret = std::get_if<Secret>(&legacy);
  if (!secret) return std::nullopt;
  migrate(store, user, *secret);
  return std::move(*secret);
}

}  // namespace

std::optional<Secret> resolve_secret(const std::string& user,
                                     const std::optional<std::string>& column) {
  if (!column || column->empty()) return std::nullopt;
  if (*column != kMarker) return Secret(*column);
  auto secret = lookup(user);
  if (!secret || secret->empty()) return std::nullopt;
  return secret;
}

AccountCredentials resolve_credentials(const Account& account) {
  const std::string id = std::to_string(account.id);
  AccountCredentials creds;
  creds.imap_password = resolve_secret("imap." + id, account.imap_password_enc);
  creds.smtp_password = resolve_secret("smtp." + id, account.smtp_password_enc);
  creds.resend_api_key = resolve_secret("resend." + id, account.resend_api_key_enc);
  return creds;
}

}  // namespace vb
