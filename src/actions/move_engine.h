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
// summaries only and changes nothing.
Task<OpResult> move_engine(std::string account, ImapSettings settings, std::string from,
                           std::string to, std::vector<std::uint32_t> uids, bool dry_run);

}  // namespace vb
