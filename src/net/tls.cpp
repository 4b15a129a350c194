/*
 * Prepares TLS for client connections in two stages. make_client_context builds the shareable
 * part, with the protocol floor and trusted authorities; prepare_client_stream then binds one
 * stream to the host it must reach, before the handshake. OpenSSL failures become error values,
 * and tls_error_text words those met later.
 */
#include "net/tls.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "net/trust.h"

namespace vb::net {

namespace ssl = boost::asio::ssl;

namespace {

std::string last_openssl_error() {
  unsigned long code = ERR_get_error();
  // A zero code means that this thread's OpenSSL error queue is empty.
  if (code == 0) return "unknown TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

Result<std::shared_ptr<ssl::context>> make_client_context() {
  // Must come before the context is created, as the first use of OpenSSL fixes its start-up
  // options.
  init_tls_library();
  try {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
      return Err(tls_error(last_openssl_error()));
    }
    Status trust = load_trust_store(native);
    if (!trust.ok()) return Err(trust.error());
    context->set_verify_mode(ssl::verify_peer);
    return context;
  } catch (const boost::system::system_error& e) {
    return Err(tls_error(e.code().message()));
  }
}

Status prepare_client_stream(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  if (ec) {
    // SNI carries host names only, never literal addresses.
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
      return Err(tls_error(last_openssl_error()));
    }
    // Without this check, a valid certificate issued for another host would pass.
    if (SSL_set1_host(ssl, host.c_str()) != 1) return Err(tls_error(last_openssl_error()));
  } else {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, address.to_string().c_str()) != 1) {
      return Err(tls_error(last_openssl_error()));
    }
  }
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  return {};
}

std::string tls_error_text(const boost::system::error_code& ec, SSL* ssl) {
  std::string text = ec.message();
  if (ssl != nullptr) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
    }
  }
  return text;
}

}  // namespace vb::net
