// Opening TCP connections by host name: resolve, then try each address in
// the resolver's order until one accepts. Errors are values of kind io with
// the resolver's text, "could not resolve to any address", or the OS text of
// the last failed attempt. No time limit of its own.
// Thread-safety: a free coroutine; run it on any executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

#include "common/error.h"

namespace vb::net {

boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> connect_tcp(std::string host,
                                                                          std::uint16_t port);

}  // namespace vb::net
