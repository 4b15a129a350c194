// Deciding what became of each message when the connection failed while a
// command that changes mailboxes (MOVE, COPY, STORE, EXPUNGE, APPEND) was
// under way, from what a fresh look at the server shows, and what is left
// to do so that nothing ends up twice or goes missing. Pure; no I/O.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imap/records.h"

namespace vb {

// Whether two summaries describe the same message: the same Message-ID,
// date, sender, recipients and subject (copies keep their headers).
bool same_message(const MessageSummary& a, const MessageSummary& b);

// The uids of `sources` that have a copy among `arrivals`, each arrival
// standing for one source at most (two identical sources need two copies).
std::set<std::uint32_t> arrived_uids(const std::map<std::uint32_t, MessageSummary>& sources,
                                     const std::vector<MessageSummary>& arrivals);

// A message of the source folder as the fresh look found it.
struct SourceState {
  bool deleted = false;  // flagged \Deleted
};

struct SettleFacts {
  std::vector<std::uint32_t> uids;  // the uids the transfer was sent for
  bool uidplus = false;
  bool transferred = false;  // the MOVE or COPY was answered OK: every copy arrived
  // The messages that reached the destination since the transfer began;
  // nothing when the destination could not be looked at.
  std::optional<std::vector<MessageSummary>> arrivals;
  std::map<std::uint32_t, MessageSummary> identities;  // summaries of the source uids
  std::map<std::uint32_t, SourceState> source;         // the uids still in the source
};

using UidReasons = std::vector<std::pair<std::uint32_t, std::string>>;

struct SettlePlan {
  std::vector<std::uint32_t> redo;     // no copy arrived: transfer again
  std::vector<std::uint32_t> flag;     // copied, original not yet flagged \Deleted
  std::vector<std::uint32_t> expunge;  // copied, original to remove (UIDPLUS only)
  UidReasons unknown;                  // why each of these cannot be told
};

// Per uid, in the given order: a copy that arrived (or a transfer answered
// OK) is finished (flag, then expunge where UIDPLUS allows), a message with
// no copy anywhere is transferred again, and whatever cannot be told
// (destination not looked at, message without a summary, original gone
// without a copy) is reported, never guessed. `from` and `to` name the
// folders in the reasons.
SettlePlan plan_settlement(const SettleFacts& facts, const std::string& from,
                           const std::string& to);

}  // namespace vb
