// The seam to the platform's store of trusted certificate authorities: one
// function with a body per platform (tls_trust_posix.cpp loads OpenSSL's
// default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR).
// Thread-safety: safe on distinct contexts.
#pragma once

#include <openssl/ssl.h>

#include "common/error.h"

namespace vb::net {

// Adds the platform's trusted authorities to the context. Kind tls on failure.
Status load_trust_store(SSL_CTX* context);

}  // namespace vb::net
