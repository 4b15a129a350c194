#include "net/watchdog.h"

#include <boost/asio/steady_timer.hpp>

namespace vb::net {

// One timer serves every step. Arming only notes the step's end, and
// disarming only clears it; the timer is set again only when a step must
// end before the pending wait. When the wait ends, the handler either finds
// no step (and stops), a step that still has time (and waits for its end),
// or a step past its end (and closes the socket). A step per read or write
// thus costs no timer system calls.
struct Watchdog::State {
  explicit State(Strand strand) : timer(std::move(strand)) {}

  boost::asio::steady_timer timer;
  boost::asio::ip::tcp::socket* socket = nullptr;  // while a step is armed
  Clock::time_point end;                           // of the armed step
  Expiry cause = Expiry::Idle;                     // of the armed step's end
  Expiry expiry = Expiry::None;
  std::chrono::seconds limit{0};
  std::optional<Deadline> deadline;
  bool waiting = false;         // a wait is pending on the timer
  Clock::time_point wait_end;   // when it ends
  std::uint64_t wait_id = 0;    // tells the pending wait from cancelled ones
};

void Watchdog::on_wait_end(const std::shared_ptr<State>& state, std::uint64_t id,
                           boost::system::error_code ec) {
  State& s = *state;
  if (ec || id != s.wait_id) return;  // cancelled, or replaced by a sooner wait
  s.waiting = false;
  if (s.socket == nullptr) return;  // no step armed: the next arm starts a wait
  if (Clock::now() < s.end) {
    wait_until(state, s.end);
    return;
  }
  s.expiry = s.cause;
  boost::system::error_code ignored;
  s.socket->close(ignored);
}

// The handler holds the state, so one that runs after the owner is gone
// finds the owner's cancellation and returns.
void Watchdog::wait_until(const std::shared_ptr<State>& state, Clock::time_point end) {
  State& s = *state;
  s.waiting = true;
  s.wait_end = end;
  const std::uint64_t id = ++s.wait_id;
  s.timer.expires_at(end);
  s.timer.async_wait(
      [state, id](boost::system::error_code ec) { on_wait_end(state, id, ec); });
}

Watchdog::Watchdog(Strand strand, std::chrono::seconds idle)
    : state_(std::make_shared<State>(std::move(strand))), idle_(idle) {}

Watchdog::~Watchdog() {
  ++state_->wait_id;
  state_->socket = nullptr;
  state_->timer.cancel();
}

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
  s.cause = Expiry::Idle;
  if (s.deadline && s.deadline->at <= end) {
    end = s.deadline->at;
    s.cause = Expiry::Deadline;
  }
  s.end = end;
  if (!s.waiting || s.wait_end > end) wait_until(state_, end);
}

void Watchdog::disarm() { state_->socket = nullptr; }

Watchdog::Expiry Watchdog::expiry() const { return state_->expiry; }

std::string Watchdog::failure_text() const {
  if (state_->expiry == Expiry::Deadline && state_->deadline) {
    return overrun_text(state_->deadline->allowed);
  }
  return no_answer_text(state_->limit);
}

}  // namespace vb::net
