// The process-wide asynchronous runtime: one io_context served by one worker
// thread per logical processor, where calls run, and a second io_context
// with a thread of its own where every network object lives (IMAP sessions
// in the pool, SMTP and HTTP connections), both started on first use. The
// network's one thread takes a transfer's thousands of small TLS reads and
// their handlers without handing each one over between threads; the work
// of the calls (parsing, files, the database) stays on the workers. Network
// objects outlive the operation that opened them, so a session stays pooled.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>

namespace vb {

boost::asio::io_context& runtime();

// Where sockets, and the strands their exchanges run on, are made.
boost::asio::io_context& network();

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

// Stops the threads of both (the io_contexts themselves stay valid, so
// objects destroyed later can still deregister from them).
void stop_runtime();

}  // namespace vb
