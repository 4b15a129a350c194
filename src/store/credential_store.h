// CredentialStore: the platform's secret store, addressed by (service, user
// name). "No entry" is told apart from every other failure. The platform body
// (Secret Service on Linux, Credential Manager on Windows) is picked by the
// build; tests may install an in-memory store.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "common/secret.h"

namespace vb {

struct CredentialNotFound {};
struct CredentialFailure {
  std::string reason;  // never holds the secret
};

using CredentialRead = std::variant<Secret, CredentialNotFound, CredentialFailure>;
using CredentialWrite = std::variant<std::monostate, CredentialFailure>;
using CredentialDelete = std::variant<std::monostate, CredentialNotFound, CredentialFailure>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialRead read(const std::string& service, const std::string& user) = 0;
  virtual CredentialWrite write(const std::string& service, const std::string& user,
                                const Secret& secret) = 0;
  virtual CredentialDelete remove(const std::string& service, const std::string& user) = 0;
};

// The platform's store (created on first use, lives for the process).
CredentialStore& platform_credential_store();

// Replaces the store used by resolve_credentials (tests); nullptr restores
// the platform store.
void set_credential_store_for_testing(CredentialStore* store);
CredentialStore& active_credential_store();

}  // namespace vb
