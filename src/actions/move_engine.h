// The move engine: moves uids from one folder of an account to another on
// the account's pooled IMAP session and reports, per uid, what happened.
// Never deletes: MOVE when offered, otherwise COPY and \Deleted, expunging
// exactly those uids only where UIDPLUS allows it. Keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "actions/context.h"
#include "imap/operations.h"
#include "imap/settings.h"

namespace vb {

// `uids` are 1 to 500 distinct non-zero uids in the caller's order; `from`
// and `to` are resolved, different folder paths. A dry run fetches the
// summaries only and changes nothing. Uids move in batches of kMoveBatch:
// after each the caller hears how many are done, and a cancelled call stops
// before the next. When a batch fails after others moved, the result still
// reports what moved, with the error as the reason for each uid not done.
inline constexpr std::size_t kMoveBatch = 50;
Task<OpResult> move_engine(const BridgeContext& context, std::string account,
                           ImapSettings settings, std::string from, std::string to,
                           std::vector<std::uint32_t> uids, bool dry_run);

}  // namespace vb
