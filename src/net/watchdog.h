// Watchdog: ends a network step that makes no progress. Before each
// connect, read, write or handshake the caller arms it with the socket that
// carries the step; if the step's limit passes (or the exchange's deadline,
// whichever comes first) before disarm(), the watchdog closes that socket, so
// the pending operation completes with an error, and expiry() tells which
// limit ran out. Arming and disarming only note the step (one timer, set
// again only when a step must end sooner than its pending wait), so they
// are cheap enough for every read and write. run_on runs a coroutine on a
// strand.
// Thread-safety: the watchdog's timer completes on the strand it is given;
// arm, disarm and set_deadline must be called from code running on that same
// strand (see run_on), so the close never races with the socket's own use.
// Destroy it only while disarmed.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "net/limits.h"

namespace vb::net {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// Runs `task` on `strand` and resumes the caller on its own executor with
// the task's value (exceptions are rethrown in the caller). The caller's
// cancellation reaches the task: it is handed to `strand` through a signal
// that the hand-over itself keeps alive, because a cancellation that arrives
// as the task ends may still be on its way while the caller resumes and
// drops its own cancellation handler.
template <class T>
boost::asio::awaitable<T> run_on(Strand strand, boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  // Wrapped in an optional: co_spawn needs a default-constructible value.
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected()) {
    // Cleared by the caller's frame once the spawned task has completed.
    caller.assign([signal, strand](asio::cancellation_type type) {
      asio::dispatch(strand, [signal, type] { signal->emit(type); });
    });
  }
  // On `strand`, co_spawn passes the signal's emission on at once, so
  // nothing of it outlives `signal`.
  auto token = asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable);
  std::optional<T> result = co_await asio::co_spawn(strand, wrapped(std::move(task)), token);
  co_return std::move(*result);
}

class Watchdog {
 public:
  enum class Expiry { None, Idle, Deadline };

  // `idle` is the limit of arm(socket): the longest wait without progress.
  Watchdog(Strand strand, std::chrono::seconds idle);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  std::chrono::seconds idle() const { return idle_; }

  // An end that every later step must also meet (none by default).
  void set_deadline(std::optional<Deadline> deadline);

  // Watches one step on `socket` for the idle limit from now.
  void arm(boost::asio::ip::tcp::socket& socket);
  // Watches one step on `socket` until `end`; `limit` is the length of that
  // step's limit as the error text states it.
  void arm_until(boost::asio::ip::tcp::socket& socket, Clock::time_point end,
                 std::chrono::seconds limit);
  // The step is over: the socket is left alone.
  void disarm();

  // Which limit closed the socket during the last armed step.
  Expiry expiry() const;
  bool expired() const { return expiry() != Expiry::None; }
  // The cause for that step: no_answer_text of its limit, or overrun_text of
  // the deadline.
  std::string failure_text() const;

 private:
  struct State;
  // Sets the timer for `end`; its handler acts on the state then.
  static void wait_until(const std::shared_ptr<State>& state, Clock::time_point end);
  static void on_wait_end(const std::shared_ptr<State>& state, std::uint64_t id,
                          boost::system::error_code ec);

  std::shared_ptr<State> state_;
  std::chrono::seconds idle_;
};

}  // namespace vb::net
