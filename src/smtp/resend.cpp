/*
 * Sends one message as a JSON POST over a TLS connection opened for it, and returns what the
 * service's answer parses to. send_resend checks the endpoint, the key and the body before any
 * network work, then exchange connects and runs talk, which does the handshake, writes the request
 * and calls read_response. These steps share one watchdog, armed before each stream operation and
 * disarmed right after it. Once it has expired, its text replaces the socket error, which would
 * only show that the operation was cut off. A status outside 200 to 299 becomes an error built
 * from the response.
 */
#include "smtp/resend.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>

#include "common/text.h"
#include "common/version.h"
#include "net/connect.h"
#include "net/tls.h"
#include "net/watchdog.h"
#include "smtp/resend_request.h"

namespace vb {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::as_tuple;
using asio::use_awaitable;

template <class T>
using Task = asio::awaitable<T>;

namespace {

// Awaits hand back the error code instead of throwing, so the disarm after each one runs on
// failure too.
constexpr auto kAwait = as_tuple(use_awaitable);

// Largest response body read (the service answers with small JSON objects).
constexpr std::uint64_t kMaxResponseBody = 8 * 1024 * 1024;

using Response = http::response<http::string_body>;

// The key goes into a header as it is, so the caller must already have refused control characters.
// The 11 stands for HTTP/1.1.
http::request<http::string_body> make_request(const HttpsEndpoint& endpoint, const Secret& key,
                                              std::string body) {
  http::request<http::string_body> request{http::verb::post, endpoint.path + "/emails", 11};
  std::string host = endpoint.host;
  // Port 443 is the HTTPS default and is left out of the Host header; port 8443 would give
  // "host:8443".
  if (endpoint.port != 443) host += ":" + std::to_string(endpoint.port);
  request.set(http::field::host, host);
  request.set(http::field::user_agent, "vornel-bridge/" + std::string(kVersion));
  request.set(http::field::authorization, "Bearer " + std::string(key.reveal()));
  request.set(http::field::content_type, "application/json");
  request.set(http::field::accept, "application/json");
  request.body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is in place.
  request.prepare_payload();
  return request;
}

using Stream = beast::ssl_stream<asio::ip::tcp::socket>;

// Hands the parser what the buffer holds, as far as it takes it.
beast::error_code parse_some(http::response_parser<http::string_body>& parser,
                             beast::flat_buffer& buffer) {
  beast::error_code ec;
  // One put may stop after the header although body bytes are waiting, hence the loop.
  while (!parser.is_done() && buffer.size() > 0) {
    std::size_t used = parser.put(buffer.data(), ec);
    // The bytes taken are dropped before the error is looked at, because put reports a count even
    // when it also reports need_more.
    buffer.consume(used);
    // A header that is still incomplete is not a failure: its bytes stay in the buffer and the
    // next read adds to them.
    if (ec == http::error::need_more) return {};
    // Taking nothing without an error would otherwise loop forever.
    if (ec || used == 0) break;
  }
  return ec;
}

// Reads the response a read at a time, so every byte that arrives counts as
// progress (a header that trickles in included).
Task<Result<Response>> read_response(Stream& stream, net::Watchdog& watchdog) {
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A body over the limit makes the parser fail, so it ends as a "read response" error and is not
  // cut short.
  parser.body_limit(kMaxResponseBody);
  auto failure = [&](std::string text) {
    if (watchdog.expired()) text = watchdog.failure_text();
    return Err(http_error("read response: " + text));
  };
  while (!parser.is_done()) {
    watchdog.arm(beast::get_lowest_layer(stream));
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(64 * 1024), kAwait);
    watchdog.disarm();
    buffer.commit(n);
    // The server has closed, with or without a TLS closing message. The parser decides whether the
    // response is whole: if 100 bytes were announced and 60 came, put_eof reports an error, while
    // a body with no stated length ends here.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      beast::error_code end;
      parser.put_eof(end);
      if (end) co_return failure(end.message());
    } else if (ec) {
      co_return failure(ec.message());
    }
    if (beast::error_code pec = parse_some(parser, buffer)) co_return failure(pec.message());
  }
  co_return parser.release();
}

// Handshake, request and response; runs on the strand the watchdog shares.
// Every read and write is watched on its own, so a large request that the
// service keeps taking is progress.
Task<Result<Response>> talk(Stream& stream, net::Watchdog& watchdog,
                            http::request<http::string_body>& request) {
  asio::ip::tcp::socket& socket = beast::get_lowest_layer(stream);
  auto failure = [&](std::string_view step, std::string text) {
    if (watchdog.expired()) text = watchdog.failure_text();
    return Err(http_error(std::string(step) + ": " + text));
  };
  watchdog.arm(socket);
  // The handshake comes first, so the API key in the request header is written only to the
  // encrypted stream.
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, kAwait);
  watchdog.disarm();
  if (hec) co_return failure("tls handshake", net::tls_error_text(hec, stream.native_handle()));
  // The serializer refers to the request and does not copy it, so the request has to stay alive
  // and unchanged until the last write. It lives in the frame of exchange, which waits for this
  // coroutine.
  http::request_serializer<http::string_body> serializer(request);
  while (!serializer.is_done()) {
    // Armed again for each partial write, so the inactivity limit restarts whenever the service
    // takes some bytes.
    watchdog.arm(socket);
    auto [ec, n] = co_await http::async_write_some(stream, serializer, kAwait);
    watchdog.disarm();
    if (ec) co_return failure("send request", ec.message());
  }
  co_return co_await read_response(stream, watchdog);
}

// Sends the request and reads the response on one TLS connection, within
// the inactivity limit for every step and a deadline for the whole
// exchange that grows with the request's size.
Task<Result<Response>> exchange(HttpsEndpoint endpoint, http::request<http::string_body> request,
                                std::chrono::seconds idle) {
  auto context = net::make_client_context();
  if (!context) co_return Err(http_error(context.error().cause));
  // Computed before connecting, so the time spent on the connection counts against the same
  // deadline.
  net::Deadline deadline = net::transfer_deadline(idle, request.body().size(), net::Clock::now());
  auto socket = co_await net::connect_tcp(endpoint.host, endpoint.port, idle, deadline);
  if (!socket) co_return Err(http_error(socket.error().cause));

  net::Strand strand = asio::make_strand(socket->get_executor());
  Stream stream(std::move(*socket), **context);
  if (auto s = net::prepare_client_stream(stream.native_handle(), endpoint.host); !s) {
    co_return Err(http_error(s.error().cause));
  }
  net::Watchdog watchdog(strand, idle);
  watchdog.set_deadline(deadline);
  // Captures locals by reference, which holds because exchange does not return before run_on has
  // finished. The socket is closed on the strand after success and failure alike, and errors from
  // closing are dropped because the result is already settled.
  auto on_strand = [&]() -> Task<Result<Response>> {
    auto result = co_await talk(stream, watchdog, request);
    beast::error_code ignored;
    beast::get_lowest_layer(stream).shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream).close(ignored);
    co_return result;
  };
  co_return co_await net::run_on(strand, on_strand());
}

}  // namespace

// Problems with the endpoint, the key or an attachment come back before a connection is opened. A
// success status is not enough on its own: the body still has to parse.
Task<Result<std::string>> send_resend(Secret api_key, OutgoingMessage message,
                                      std::chrono::seconds timeout) {
  auto endpoint = resend_endpoint();
  if (!endpoint) co_return Err(endpoint.error());
  // A line break in the key would end the header and start another one.
  if (has_ascii_control(api_key.reveal())) {
    co_return Err(config_error(
        "the stored Resend API key holds a control character (such as a line break) and cannot "
        "be sent; save the key again in Vornel"));
  }
  auto body = resend_request_body(message);
  if (!body) co_return Err(body.error());
  auto response =
      co_await exchange(*endpoint, make_request(*endpoint, api_key, std::move(*body)), timeout);
  if (!response) co_return Err(response.error());
  unsigned status = response->result_int();
  // Redirects are not followed, so a 302 is a failure just like a 422.
  if (status < 200 || status > 299) {
    // The reason is the library's standard phrase for the number, not text from the server. An
    // unlisted code such as 599 gives "<unknown-status>", which is cleared so that it does not
    // reach the error message.
    std::string reason(http::obsolete_reason(response->result()));
    if (reason == "<unknown-status>") reason.clear();
    // A missing Content-Type reads as an empty string here, not as an error.
    std::string charset = content_type_charset(std::string((*response)[http::field::content_type]));
    co_return Err(resend_error(resend_failure_cause(status, reason, response->body(), charset)));
  }
  co_return parse_resend_response(response->body());
}

}  // namespace vb
