#include "common/uninterrupted.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

namespace vb {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A caller that waits `before`, runs a 50 ms step uninterrupted, then waits
// a second; its cancellation comes 10 ms after the start.
std::vector<std::string> run_cancelled_caller(std::chrono::milliseconds before) {
  asio::io_context io;
  std::vector<std::string> log;
  auto wait = [&](std::chrono::milliseconds time, const char* name) -> asio::awaitable<void> {
    asio::steady_timer timer(io, time);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    log.push_back(std::string(name) + (ec ? " aborted" : " done"));
  };
  auto step = [&]() -> asio::awaitable<int> {
    co_await wait(50ms, "step");
    co_return 7;
  };
  auto caller = [&]() -> asio::awaitable<void> {
    if (before.count() > 0) co_await wait(before, "wait before");
    int value = co_await uninterrupted(step());
    log.push_back("step gave " + std::to_string(value));
    co_await wait(1000ms, "wait after");
  };
  asio::cancellation_signal signal;
  asio::co_spawn(io, caller(), asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
                   log.push_back(e ? "caller stopped" : "caller finished");
                 }));
  asio::steady_timer emitter(io, 10ms);
  emitter.async_wait([&](boost::system::error_code) { signal.emit(asio::cancellation_type::terminal); });
  io.run();
  return log;
}

TEST(Uninterrupted, ACancellationNeverCutsTheStepAndStopsTheCallerAfterIt) {
  // Cancelled during the step: the step runs to its end and hands its value
  // back; the caller stops at its next wait.
  EXPECT_EQ(run_cancelled_caller(0ms),
            (std::vector<std::string>{"step done", "step gave 7", "caller stopped"}));
  // Cancelled before the step: the wait is cut short and the step never starts.
  EXPECT_EQ(run_cancelled_caller(500ms),
            (std::vector<std::string>{"wait before aborted", "caller stopped"}));
}

}  // namespace
}  // namespace vb
