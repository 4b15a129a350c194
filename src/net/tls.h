// TLS client set-up shared by every network client (IMAP, SMTP, HTTP): a
// context that accepts TLS 1.2 and newer and always verifies the peer chain
// against the system trust store, and per-stream SNI plus host-name
// checking. There is no switch to turn verification off.
// Thread-safety: make_client_context may be called from any thread; one
// context may be shared by many streams.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>
#include <string>

#include "common/error.h"

namespace vb::net {

// A client context: TLS 1.2+, peer verification on, trust store loaded, no
// client certificate, no ALPN. Fails with kind tls and the TLS library's text.
Result<std::shared_ptr<boost::asio::ssl::context>> make_client_context();

// Sets SNI and the host-name check (DNS name or IP address) on a stream's
// SSL object before its handshake. Fails with kind tls.
Status prepare_client_stream(SSL* ssl, const std::string& host);

// The TLS library's description of an error code, including the
// certificate verification result when that is what failed.
std::string tls_error_text(const boost::system::error_code& ec, SSL* ssl);

}  // namespace vb::net
