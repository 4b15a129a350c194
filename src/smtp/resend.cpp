#include "smtp/resend.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>

#include "net/connect.h"
#include "net/tls.h"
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

// Longest wait for the whole exchange after connecting; a service that
// stalls longer counts as giving no response.
constexpr auto kExchangeTimeout = std::chrono::minutes(5);

// Largest response body read (the service answers with small JSON objects).
constexpr std::uint64_t kMaxResponseBody = 8 * 1024 * 1024;

using Response = http::response<http::string_body>;

http::request<http::string_body> make_request(const HttpsEndpoint& endpoint, const Secret& key,
                                              std::string body) {
  http::request<http::string_body> request{http::verb::post, endpoint.path + "/emails", 11};
  std::string host = endpoint.host;
  if (endpoint.port != 443) host += ":" + std::to_string(endpoint.port);
  request.set(http::field::host, host);
  request.set(http::field::user_agent, "vornel-bridge/0.4.0");
  request.set(http::field::authorization, "Bearer " + std::string(key.reveal()));
  request.set(http::field::content_type, "application/json");
  request.set(http::field::accept, "application/json");
  request.body() = std::move(body);
  request.prepare_payload();
  return request;
}

// Sends the request and reads the response on one TLS connection.
Task<Result<Response>> exchange(HttpsEndpoint endpoint, http::request<http::string_body> request) {
  auto context = net::make_client_context();
  if (!context) co_return Err(http_error(context.error().cause));
  auto socket = co_await net::connect_tcp(endpoint.host, endpoint.port);
  if (!socket) co_return Err(http_error(socket.error().cause));

  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(*socket)), **context);
  if (auto s = net::prepare_client_stream(stream.native_handle(), endpoint.host); !s) {
    co_return Err(http_error(s.error().cause));
  }
  auto run = [&]() -> Task<Result<Response>> {
    beast::get_lowest_layer(stream).expires_after(kExchangeTimeout);
    auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, as_tuple(use_awaitable));
    if (hec) co_return Err(http_error("tls handshake: " + net::tls_error_text(hec, stream.native_handle())));
    auto [wec, wn] = co_await http::async_write(stream, request, as_tuple(use_awaitable));
    if (wec) co_return Err(http_error("send request: " + wec.message()));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxResponseBody);
    auto [rec, rn] = co_await http::async_read(stream, buffer, parser, as_tuple(use_awaitable));
    if (rec) co_return Err(http_error("read response: " + rec.message()));
    co_return parser.release();
  };
  // Wrapped in an optional: co_spawn needs a default-constructible value.
  auto on_strand = [&]() -> Task<std::optional<Result<Response>>> { co_return co_await run(); };
  auto result = *co_await asio::co_spawn(strand, on_strand(), use_awaitable);
  beast::error_code ignored;
  beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(stream).close();
  co_return result;
}

}  // namespace

Task<Result<std::string>> send_resend(Secret api_key, OutgoingMessage message) {
  auto endpoint = resend_endpoint();
  if (!endpoint) co_return Err(endpoint.error());
  auto body = resend_request_body(message);
  if (!body) co_return Err(body.error());
  auto response = co_await exchange(*endpoint, make_request(*endpoint, api_key, std::move(*body)));
  if (!response) co_return Err(response.error());
  unsigned status = response->result_int();
  if (status < 200 || status > 299) {
    std::string reason(http::obsolete_reason(response->result()));
    if (reason == "<unknown-status>") reason.clear();
    std::string charset = content_type_charset(std::string((*response)[http::field::content_type]));
    co_return Err(resend_error(resend_failure_cause(status, reason, response->body(), charset)));
  }
  co_return parse_resend_response(response->body());
}

}  // namespace vb
