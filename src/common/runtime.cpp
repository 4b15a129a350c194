#include "common/runtime.h"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vb {
namespace {

// An io_context with its own threads, started at construction.
class Runtime {
 public:
  explicit Runtime(unsigned threads) : work_(boost::asio::make_work_guard(*io_)) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_->run(); });
  }
  ~Runtime() { stop(); }

  void stop() {
    work_.reset();
    io_->stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

  boost::asio::io_context& io() { return *io_; }

 private:
  // Never deleted: sockets held by process-wide objects may be destroyed
  // after this runtime, and must still find their io_context.
  boost::asio::io_context* io_ = new boost::asio::io_context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Whether each has been started, so that stopping never starts one (a
// command that needs no network must not make and join its thread on exit).
std::atomic<bool> workers_started{false};
std::atomic<bool> network_started{false};

Runtime& instance() {
  static Runtime runtime(std::max(1u, std::thread::hardware_concurrency()));
  workers_started.store(true);
  return runtime;
}

Runtime& network_instance() {
  static Runtime network(1);
  network_started.store(true);
  return network;
}

}  // namespace

boost::asio::io_context& runtime() { return instance().io(); }

boost::asio::io_context& network() { return network_instance().io(); }

void stop_runtime() {
  if (workers_started.load()) instance().stop();
  if (network_started.load()) network_instance().stop();
}

}  // namespace vb
