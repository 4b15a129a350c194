// The seam to the platform's store of trusted certificate authorities: one
// function with a body per platform (tls_trust_posix.cpp loads OpenSSL's
// default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR;
// tls_trust_win.cpp loads the system's "ROOT" store and those two).
// Thread-safety: safe on distinct contexts.
#pragma once

#include <openssl/ssl.h>

#include "common/error.h"

namespace vb::net {

// Sets the TLS library up before its first use; safe to call again. On
// Windows no configuration file is read from a folder fixed at build time
// (such a folder could be created by any user of the machine).
void init_tls_library();

// Adds the platform's trusted authorities to the context. Kind tls on failure.
Status load_trust_store(SSL_CTX* context);

}  // namespace vb::net
