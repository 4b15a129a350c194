// The template body of run_on_session (see pool.h). The map, the slot locks
// and the session handling are in pool.cpp; this part only sequences one
// operation: reuse the slot's session, or open one, and run it once more on a
// fresh connection when it fails on a reused session before sending anything
// that may change a mailbox. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imap/operations.h"
#include "imap/settings.h"

namespace vb {
namespace pool_detail {

struct Slot;

// A session slot locked for one operation. The lock is released when the
// lease dies. A lease destroyed while an operation was still running on its
// session (a cancelled coroutine) discards that session, since the command
// exchange was left half done.
class SlotLease {
 public:
  explicit SlotLease(std::shared_ptr<Slot> slot);
  SlotLease(SlotLease&& other) noexcept;
  SlotLease& operator=(SlotLease&&) = delete;
  SlotLease(const SlotLease&) = delete;
  ~SlotLease();

  // The session the slot holds, or nullptr when it is empty.
  ImapSession* session() const;
  // ImapSession::changes_sent of the held session (0 when empty).
  std::uint64_t changes_sent() const;
  // Drops the held session (closed without LOGOUT); the slot becomes empty.
  void discard();
  // Drops the held session when its connection is no longer usable.
  void discard_if_broken();
  // Opens a new session with connect_and_login and puts it in the slot.
  Task<Status> open(ImapSettings settings);
  // Brackets an operation on the session.
  void set_busy(bool busy);

 private:
  std::shared_ptr<Slot> slot_;
  bool busy_ = false;
};

// Finds or inserts the slot for `key` (map lock held only for that), then
// waits for the slot's lock.
Task<SlotLease> lease_slot(std::string key);

}  // namespace pool_detail

template <class T>
Task<Result<T>> run_on_session(const ImapSettings& settings, SessionOperation<T> operation) {
  // Callers await this task in the same full expression, so `settings` is
  // alive when the body starts; keep a copy for the suspensions that follow.
  ImapSettings own = settings;
  pool_detail::SlotLease lease = co_await pool_detail::lease_slot(session_key(own));
  if (ImapSession* reused = lease.session()) {
    const std::uint64_t changes_before = lease.changes_sent();
    lease.set_busy(true);
    Result<T> first = co_await operation(*reused);
    lease.set_busy(false);
    if (first.ok()) co_return first;
    // Running it again could copy, move or append a second time once such
    // a command went out; the caller gets the failure and decides.
    const bool repeatable = lease.changes_sent() == changes_before;
    lease.discard();
    if (!repeatable) co_return first;
    // Otherwise the first error is dropped; the second attempt's outcome is returned.
  }
  Status opened = co_await lease.open(std::move(own));
  if (!opened.ok()) co_return Err(opened.error());
  lease.set_busy(true);
  Result<T> result = co_await operation(*lease.session());
  lease.set_busy(false);
  // A session whose connection broke (a step that ran out of time included)
  // is never kept.
  lease.discard_if_broken();
  co_return result;
}

}  // namespace vb
