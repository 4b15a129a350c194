#include "common/runtime.h"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace vb {
namespace {

class Runtime {
 public:
  Runtime() : work_(boost::asio::make_work_guard(*io_)) {
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { io_->run(); });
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

Runtime& instance() {
  static Runtime runtime;
  return runtime;
}

}  // namespace

boost::asio::io_context& runtime() { return instance().io(); }

void stop_runtime() { instance().stop(); }

}  // namespace vb
