// Opening TCP connections by host name: resolve, then try each address in
// the resolver's order until one accepts. The name lookup waits at most the
// inactivity limit; the connect attempts, all addresses together, at most
// connect_limit of it; both also end at the exchange's deadline when one is
// given. Errors are values of kind io: the resolver's text, "could not
// resolve to any address", the OS text of the last failed attempt, or
// "resolve: ..." / "connect: ..." with the limit that ran out.
// Thread-safety: a free coroutine; run it on any executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "net/limits.h"

namespace vb::net {

boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> connect_tcp(
    std::string host, std::uint16_t port, std::chrono::seconds idle,
    std::optional<Deadline> deadline = std::nullopt);

// Turns on TCP keepalive with short probe intervals, so a connection kept
// idle (a pooled session) whose peer vanished is noticed within minutes.
void enable_keepalive(boost::asio::ip::tcp::socket& socket);

// True for an address of this computer's loopback interface: 127.0.0.0/8,
// ::1, and 127.0.0.0/8 mapped into IPv6.
bool is_loopback(const boost::asio::ip::address& address);

}  // namespace vb::net
