#include <openssl/err.h>

#include "net/trust.h"

namespace vb::net {

// OpenSSL's own start-up, configuration file included: on POSIX its
// folder belongs to the system.
void init_tls_library() {}

Status load_trust_store(SSL_CTX* context) {
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return Err(tls_error(std::string("cannot load trusted certificates: ") + text));
  }
  return {};
}

}  // namespace vb::net
