// The process-wide asynchronous runtime: one io_context served by one worker
// thread per logical processor, started on first use. Every network object
// (IMAP sessions in the pool, SMTP and HTTP connections) lives on it, so a
// pooled session outlives the operation that opened it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>

namespace vb {

boost::asio::io_context& runtime();

// Runs a task on the runtime and blocks the calling thread (never a worker)
// until it completes. Exceptions escaping the task are rethrown here.
template <class T>
T run_sync(boost::asio::awaitable<T> task) {
  // Wrapped in an optional because the future needs a default-constructible
  // value type, which results are not.
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return *boost::asio::co_spawn(runtime(), wrapped(std::move(task)), boost::asio::use_future).get();
}

// Stops the worker threads (the io_context itself stays valid, so objects
// destroyed later can still deregister from it).
void stop_runtime();

}  // namespace vb
