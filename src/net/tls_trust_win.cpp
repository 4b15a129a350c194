// Windows body of the trust seam. OpenSSL does not read the Windows
// certificate store, so the system's trusted roots ("ROOT") are copied into
// the context's X509_STORE; SSL_CERT_FILE and SSL_CERT_DIR still add
// authorities as they do elsewhere.
//
// OpenSSL's compiled-in folders (configuration file, default certificate
// file and folder, modules) are never used on Windows: a path such as
// \usr\local\ssl resolves on the current drive, where any user may create
// it, and a planted configuration or CA file would then be trusted.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>

#include "common/utf16.h"
#include "net/trust.h"

namespace vb::net {
namespace {

Status add_system_roots(X509_STORE* store) {
  HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
  if (!system) {
    return Err(tls_error("cannot open the system certificate store (error " +
                         std::to_string(GetLastError()) + ")"));
  }
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(system, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (!x509) {
      ERR_clear_error();  // a certificate OpenSSL cannot parse is skipped
      continue;
    }
    // A certificate already present is not an error worth stopping for.
    if (X509_STORE_add_cert(store, x509) != 1) ERR_clear_error();
    X509_free(x509);
  }
  CertCloseStore(system, 0);
  return {};
}

// The file or folder an environment variable names, when set and not empty.
std::optional<std::string> named_location(const wchar_t* variable) {
  const wchar_t* value = _wgetenv(variable);
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return utf16_to_utf8({reinterpret_cast<const char16_t*>(value), std::wcslen(value)});
}

}  // namespace

void init_tls_library() {
  // The first initialisation decides: no configuration file is loaded later.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

// As OpenSSL's default paths do, a file or folder that cannot be read adds
// nothing and is no error: verification then fails on the missing authority.
Status load_trust_store(SSL_CTX* context) {
  if (auto file = named_location(L"SSL_CERT_FILE")) {
    if (SSL_CTX_load_verify_file(context, file->c_str()) != 1) ERR_clear_error();
  }
  if (auto dir = named_location(L"SSL_CERT_DIR")) {
    if (SSL_CTX_load_verify_dir(context, dir->c_str()) != 1) ERR_clear_error();
  }
  return add_system_roots(SSL_CTX_get_cert_store(context));
}

}  // namespace vb::net
