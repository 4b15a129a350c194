#include "net/connect.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vb::net {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<Result<tcp::socket>> connect_tcp(std::string host, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(
      host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (resolve_ec) co_return Err(io_error(resolve_ec.message()));
  if (endpoints.empty()) co_return Err(io_error("could not resolve to any address"));
  boost::system::error_code last;
  for (const auto& entry : endpoints) {
    tcp::socket socket(executor);
    auto [ec] = co_await socket.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      co_return std::move(socket);
    }
    last = ec;
  }
  co_return Err(io_error(last.message()));
}

}  // namespace vb::net
