// Windows body of the trust seam. OpenSSL does not read the Windows
// certificate store, so the system's trusted roots ("ROOT") are copied into
// the context's X509_STORE. OpenSSL's default paths are loaded as well, so
// SSL_CERT_FILE and SSL_CERT_DIR still add authorities as they do elsewhere.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <string>

#include "net/trust.h"

namespace vb::net {
namespace {

std::string openssl_text() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return text;
}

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

}  // namespace

Status load_trust_store(SSL_CTX* context) {
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    return Err(tls_error("cannot load trusted certificates: " + openssl_text()));
  }
  return add_system_roots(SSL_CTX_get_cert_store(context));
}

}  // namespace vb::net
