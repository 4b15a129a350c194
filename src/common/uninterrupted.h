// uninterrupted: runs one asynchronous step so that the caller's cancellation
// cannot cut it in two. Used for exchanges that change something on a server
// (an IMAP command that moves, flags or appends, and reading its answer): a
// cancelled call stops before such a step or after it, never inside. Safe
// from any thread; the step runs on the caller's executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <utility>

namespace vb {

// When the caller has been cancelled already, this throws
// boost::system::system_error (operation_aborted) before the step starts;
// a cancellation that arrives during the step takes effect at the caller's
// next wait after it.
template <class T>
boost::asio::awaitable<T> uninterrupted(boost::asio::awaitable<T> step) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  // Spawned apart with no cancellation slot bound, so nothing reaches it.
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  auto token = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
  co_return *co_await asio::co_spawn(executor, wrapped(std::move(step)), token);
}

}  // namespace vb
