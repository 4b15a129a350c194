/*
 * Turns a host name and port into a connected socket within fixed time limits. connect_tcp gives
 * each call its own strand, so the lookup's handler, the timers and the coroutines share state
 * without locks. On it, resolve waits for the name lookup or a timer, whichever ends first, and
 * connect_here tries the addresses in turn while a Watchdog closes a socket that takes too long.
 * is_loopback stands apart and only classifies an address.
 */
#include "net/connect.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "common/runtime.h"
#include "net/watchdog.h"

namespace vb::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Makes an awaited operation return its error code as a value instead of throwing.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// One name lookup that the caller may stop waiting for. The system resolver
// cannot be interrupted, so a lookup past its limit is left to finish on its
// own; it keeps this state alive until then.
struct Lookup {
  explicit Lookup(const Strand& strand) : resolver(strand), timer(strand) {}
  tcp::resolver resolver;
  asio::steady_timer timer;
  // Tells a wait ended by the lookup's answer from one that ran out.
  bool done = false;
  boost::system::error_code ec;
  tcp::resolver::results_type results;
};

Clock::time_point earliest(Clock::time_point end, const std::optional<Deadline>& deadline) {
  return deadline && deadline->at < end ? deadline->at : end;
}

// Runs on `strand`.
asio::awaitable<Result<tcp::resolver::results_type>> resolve(Strand strand, std::string host,
                                                             std::uint16_t port,
                                                             std::chrono::seconds idle,
                                                             std::optional<Deadline> deadline) {
  auto lookup = std::make_shared<Lookup>(strand);
  lookup->resolver.async_resolve(
      host, std::to_string(port),
      asio::bind_executor(
          strand, [lookup](boost::system::error_code ec, tcp::resolver::results_type results) {
            lookup->done = true;
            lookup->ec = ec;
            lookup->results = std::move(results);
            // Wakes the waiting coroutine at once. The handler cannot run before that wait has
            // begun, because the coroutine holds the strand until it suspends; an earlier cancel
            // would be lost.
            lookup->timer.cancel();
          }));
  Clock::time_point end = Clock::now() + idle;
  lookup->timer.expires_at(earliest(end, deadline));
  auto [waited] = co_await lookup->timer.async_wait(kAwait);
  // The lookup's end cancels the wait; so does the caller giving up.
  if (!lookup->done && waited) co_return Err(io_error(waited.message()));
  if (!lookup->done) {
    // Names the limit that ended the wait: with idle 60 s and a deadline 20 s away, the deadline
    // is blamed.
    bool overran = deadline && deadline->at < end;
    co_return Err(io_error("resolve: " + (overran ? overrun_text(deadline->allowed)
                                                  : "no answer from the name service within " +
                                                        std::to_string(idle.count()) + " s")));
  }
  if (lookup->ec) co_return Err(io_error(lookup->ec.message()));
  co_return std::move(lookup->results);
}

// Runs on `strand`.
asio::awaitable<Result<tcp::socket>> connect_here(Strand strand, std::string host,
                                                  std::uint16_t port, std::chrono::seconds idle,
                                                  std::optional<Deadline> deadline) {
  auto endpoints = co_await resolve(strand, host, port, idle, deadline);
  if (!endpoints) co_return Err(endpoints.error());
  if (endpoints->empty()) co_return Err(io_error("could not resolve to any address"));
  Watchdog watchdog(strand, idle);
  watchdog.set_deadline(deadline);
  const std::chrono::seconds limit = connect_limit(idle);
  // One end for all addresses: with idle 60 s the limit is 15 s, so a first attempt that fails
  // after 10 s leaves 5 s for the rest.
  const Clock::time_point end = Clock::now() + limit;
  boost::system::error_code last;
  for (const auto& entry : *endpoints) {
    // Uses the executor beneath the strand, so the returned socket is not tied to this call's
    // strand.
    tcp::socket socket(strand.get_inner_executor());
    watchdog.arm_until(socket, end, limit);
    auto [ec] = co_await socket.async_connect(entry.endpoint(), kAwait);
    watchdog.disarm();
    // Checked before ec, since the watchdog's close would otherwise show up as a mere aborted
    // connect.
    if (watchdog.expired()) co_return Err(io_error("connect: " + watchdog.failure_text()));
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      co_return std::move(socket);
    }
    last = ec;
  }
  co_return Err(io_error(last.message()));
}

}  // namespace

asio::awaitable<Result<tcp::socket>> connect_tcp(std::string host, std::uint16_t port,
                                                 std::chrono::seconds idle,
                                                 std::optional<Deadline> deadline) {
  Strand strand = asio::make_strand(network().get_executor());
  co_return co_await run_on(strand, connect_here(strand, std::move(host), port, idle, deadline));
}

bool is_loopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

}  // namespace vb::net
