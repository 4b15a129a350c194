#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "net/watchdog.h"

namespace vb::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An io_context served by several threads, so the caller's strand, the
// target strand and the cancelling side really run at the same time.
class Threads {
 public:
  explicit Threads(int count) : guard_(asio::make_work_guard(context_)) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~Threads() {
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

enum class Ending { Value, Aborted };

// Spawns `caller` on its own strand with a cancellation signal, emits the
// signal on that strand after `delay`, and waits for both to be over.
template <class Caller>
Ending run_cancelled(asio::io_context& context, Caller caller, std::chrono::nanoseconds delay) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  Strand caller_strand = asio::make_strand(context.get_executor());
  std::promise<Ending> ended;
  std::promise<void> emitted;
  asio::co_spawn(caller_strand, caller(),
                 asio::bind_cancellation_slot(signal->slot(), [&ended](std::exception_ptr e, int) {
                   if (!e) return ended.set_value(Ending::Value);
                   try {
                     std::rethrow_exception(e);
                   } catch (const boost::system::system_error& error) {
                     EXPECT_EQ(error.code(), asio::error::operation_aborted);
                   }
                   ended.set_value(Ending::Aborted);
                 }));
  std::thread canceller([&, signal] {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
    }
    asio::post(caller_strand, [&emitted, signal] {
      signal->emit(asio::cancellation_type::terminal);
      emitted.set_value();
    });
  });
  Ending ending = ended.get_future().get();
  emitted.get_future().wait();
  canceller.join();
  return ending;
}

TEST(RunOn, CancellationReachesTheTaskOnTheOtherStrand) {
  Threads threads(2);
  Strand target = asio::make_strand(threads.context().get_executor());
  auto caller = [&]() -> asio::awaitable<int> {
    auto wait_long = [&]() -> asio::awaitable<int> {
      asio::steady_timer timer(target, 60s);
      co_await timer.async_wait(asio::use_awaitable);
      co_return 1;
    };
    co_return co_await run_on(target, wait_long());
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_cancelled(threads.context(), caller, 5ms), Ending::Aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// A cancellation that arrives just as the task finishes is passed to the
// other strand while the caller resumes and forgets it: that hand-over must
// stay safe (AddressSanitizer watches it) and either ending is fine. The
// delays are spread so that some cancellations come first and some last.
TEST(RunOn, CancellationRacingTheTasksEndIsSafe) {
  Threads threads(4);
  Strand target = asio::make_strand(threads.context().get_executor());
  std::mt19937 random(7);
  std::uniform_int_distribution<int> delay_ns(0, 40'000);
  std::uniform_int_distribution<int> hops(0, 3);
  for (int i = 0; i < 3000; ++i) {
    const int steps = hops(random);
    auto caller = [&target, steps]() -> asio::awaitable<int> {
      auto hop = [&target, steps]() -> asio::awaitable<int> {
        for (int s = 0; s < steps; ++s) co_await asio::post(target, asio::use_awaitable);
        co_return steps;
      };
      co_return co_await run_on(target, hop());
    };
    run_cancelled(threads.context(), caller, std::chrono::nanoseconds(delay_ns(random)));
  }
}

}  // namespace
}  // namespace vb::net
