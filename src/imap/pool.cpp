#include "imap/pool.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>

#include "common/runtime.h"
#include "imap/session.h"

namespace vb::pool_detail {

namespace asio = boost::asio;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// An asynchronous lock: a channel with room for one token. Locking sends the
// token (waiting while the channel is full); unlocking takes it back.
class AsyncLock {
 public:
  AsyncLock() : channel_(runtime().get_executor(), 1) {}
  // A wait cut short by the caller's cancellation did not take the lock,
  // so it ends the caller's task with the error instead of returning.
  Task<void> lock() {
    auto [ec] = co_await channel_.async_send(boost::system::error_code{}, kAwait);
    if (ec) throw boost::system::system_error(ec, "session lock");
  }
  void unlock() { channel_.try_receive([](boost::system::error_code) {}); }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace

struct Slot {
  AsyncLock lock;
  std::unique_ptr<ImapSession> session;
};

namespace {

// The process-wide map from session key to slot. Never emptied.
struct Pool {
  AsyncLock lock;
  std::map<std::string, std::shared_ptr<Slot>> slots;
};

Pool& pool() {
  static Pool* instance = new Pool;  // lives until exit; sessions are never logged out
  return *instance;
}

}  // namespace

SlotLease::SlotLease(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

SlotLease::SlotLease(SlotLease&& other) noexcept
    : slot_(std::move(other.slot_)), busy_(other.busy_) {
  other.busy_ = false;
}

SlotLease::~SlotLease() {
  if (!slot_) return;
  if (busy_) slot_->session.reset();
  slot_->lock.unlock();
}

ImapSession* SlotLease::session() const { return slot_->session.get(); }

std::uint64_t SlotLease::changes_sent() const {
  return slot_->session ? slot_->session->changes_sent() : 0;
}

void SlotLease::discard() { slot_->session.reset(); }

void SlotLease::discard_if_broken() {
  if (slot_->session && slot_->session->broken()) slot_->session.reset();
}

void SlotLease::set_busy(bool busy) { busy_ = busy; }

Task<Status> SlotLease::open(ImapSettings settings) {
  Result<std::unique_ptr<ImapSession>> opened = co_await connect_and_login(std::move(settings));
  if (!opened.ok()) co_return Err(opened.error());
  slot_->session = std::move(opened).value();
  co_return Status{};
}

Task<SlotLease> lease_slot(std::string key) {
  Pool& p = pool();
  std::shared_ptr<Slot> slot;
  co_await p.lock.lock();
  auto& entry = p.slots[key];
  if (!entry) entry = std::make_shared<Slot>();
  slot = entry;
  p.lock.unlock();
  co_await slot->lock.lock();
  co_return SlotLease(std::move(slot));
}

}  // namespace vb::pool_detail
