// The platform credential store on Windows: generic credentials of the
// Credential Manager, shared with the desktop client. An entry (service,
// user) is the credential "{user}.{service}" whose UserName is the user and
// whose blob is the secret as UTF-16 little-endian code units without a
// terminator. Each call goes straight to the Credential Manager; nothing is
// kept in the process.
#include <windows.h>
#include <wincred.h>

#include <algorithm>
#include <string>

#include "common/utf16.h"
#include "store/credential_store.h"

namespace vb {
namespace {

// The Credential Manager keeps at most 2560 bytes of blob. Spelled out here:
// mingw-w64's wincred.h still carries the old limit of 512 bytes.
constexpr std::size_t kMaxSecretUnits = 2560 / 2;

const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::string code_text(const char* action, DWORD code) {
  return std::string(action) + " failed (error " + std::to_string(code) + ")";
}

std::optional<std::u16string> target_name(const std::string& service, const std::string& user) {
  return utf8_to_utf16(user + "." + service);
}

class WindowsCredentialStore : public CredentialStore {
 public:
  CredentialRead read(const std::string& service, const std::string& user) override {
    auto target = target_name(service, user);
    if (!target) return CredentialFailure{"the entry name is not valid UTF-8"};
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(wide(*target), CRED_TYPE_GENERIC, 0, &credential)) {
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return CredentialNotFound{};
      return CredentialFailure{code_text("CredReadW", code)};
    }
    std::string bytes(reinterpret_cast<const char*>(credential->CredentialBlob),
                      credential->CredentialBlobSize);
    CredFree(credential);
    auto units = utf16le_units(bytes);
    std::optional<std::string> text;
    if (units) text = utf16_to_utf8(*units);
    Secret wiped{std::move(bytes)};  // clears the copied blob bytes
    if (!units) return CredentialFailure{"the stored secret has an odd number of bytes"};
    if (!text) return CredentialFailure{"the stored secret is not valid UTF-16"};
    return Secret(std::move(*text));
  }

  CredentialWrite write(const std::string& service, const std::string& user,
                        const Secret& secret) override {
    auto target = target_name(service, user);
    auto user_name = utf8_to_utf16(user);
    if (!target || !user_name) return CredentialFailure{"the entry name is not valid UTF-8"};
    auto units = utf8_to_utf16(secret.reveal());
    if (!units) return CredentialFailure{"the secret is not valid UTF-8"};
    if (units->size() > kMaxSecretUnits) {
      std::fill(units->begin(), units->end(), u'\0');
      return CredentialFailure{"the secret is longer than " + std::to_string(kMaxSecretUnits) +
                               " UTF-16 code units"};
    }
    Secret blob{utf16le_bytes(*units)};
    std::fill(units->begin(), units->end(), u'\0');
    std::u16string comment = u"Stored by vornel-bridge";

    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(wide(*target));
    credential.Comment = const_cast<wchar_t*>(wide(comment));
    credential.CredentialBlobSize = static_cast<DWORD>(blob.reveal().size());
    credential.CredentialBlob =
        reinterpret_cast<LPBYTE>(const_cast<char*>(blob.reveal().data()));
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.TargetAlias = nullptr;
    credential.UserName = const_cast<wchar_t*>(wide(*user_name));
    if (!CredWriteW(&credential, 0)) return CredentialFailure{code_text("CredWriteW", GetLastError())};
    return std::monostate{};
  }

  CredentialDelete remove(const std::string& service, const std::string& user) override {
    auto target = target_name(service, user);
    if (!target) return CredentialFailure{"the entry name is not valid UTF-8"};
    if (!CredDeleteW(wide(*target), CRED_TYPE_GENERIC, 0)) {
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return CredentialNotFound{};
      return CredentialFailure{code_text("CredDeleteW", code)};
    }
    return std::monostate{};
  }
};

}  // namespace

CredentialStore& platform_credential_store() {
  static WindowsCredentialStore store;
  return store;
}

}  // namespace vb
