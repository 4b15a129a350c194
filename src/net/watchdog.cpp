#include "net/watchdog.h"

#include <boost/asio/steady_timer.hpp>

namespace vb::net {

struct Watchdog::State {
  explicit State(Strand strand) : timer(std::move(strand)) {}

  boost::asio::steady_timer timer;
  boost::asio::ip::tcp::socket* socket = nullptr;  // while a step is armed
  std::uint64_t step = 0;                          // counts arm and disarm calls
  Expiry expiry = Expiry::None;
  std::chrono::seconds limit{0};
  std::optional<Deadline> deadline;
};

Watchdog::Watchdog(Strand strand, std::chrono::seconds idle)
    : state_(std::make_shared<State>(std::move(strand))), idle_(idle) {}

Watchdog::~Watchdog() { state_->timer.cancel(); }

void Watchdog::set_deadline(std::optional<Deadline> deadline) { state_->deadline = deadline; }

void Watchdog::arm(boost::asio::ip::tcp::socket& socket) {
  arm_until(socket, Clock::now() + idle_, idle_);
}

void Watchdog::arm_until(boost::asio::ip::tcp::socket& socket, Clock::time_point end,
                         std::chrono::seconds limit) {
  State& s = *state_;
  s.socket = &socket;
  s.expiry = Expiry::None;
  s.limit = limit;
  Expiry cause = Expiry::Idle;
  if (s.deadline && s.deadline->at <= end) {
    end = s.deadline->at;
    cause = Expiry::Deadline;
  }
  std::uint64_t step = ++s.step;
  s.timer.expires_at(end);
  // The handler holds the state, so a stale one that runs after the owner
  // is gone only finds the step count moved on.
  s.timer.async_wait([state = state_, step, cause](boost::system::error_code ec) {
    if (ec || state->step != step || state->socket == nullptr) return;
    state->expiry = cause;
    boost::system::error_code ignored;
    state->socket->close(ignored);
  });
}

void Watchdog::disarm() {
  State& s = *state_;
  s.socket = nullptr;
  ++s.step;
  s.timer.cancel();
}

Watchdog::Expiry Watchdog::expiry() const { return state_->expiry; }

std::string Watchdog::failure_text() const {
  if (state_->expiry == Expiry::Deadline && state_->deadline) {
    return overrun_text(state_->deadline->allowed);
  }
  return no_answer_text(state_->limit);
}

}  // namespace vb::net
