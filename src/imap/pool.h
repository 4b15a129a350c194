// The process-wide IMAP session pool. run_on_session finds or opens the
// logged-in session for the settings' key, holds that session's slot for the
// whole operation, and runs the operation once more on a fresh connection
// when it fails on a reused session without having sent anything that may
// change a mailbox (ImapSession::changes_sent). Safe to use from any thread.
#pragma once

#include <functional>

#include "imap/operations.h"
#include "imap/settings.h"

namespace vb {

template <class T>
using SessionOperation = std::function<Task<Result<T>>(ImapSession&)>;

// Returns what the operation returned on its last attempt, or the connection
// error when no session could be opened. An operation that failed after
// sending a command that may change a mailbox is never run again here: its
// caller looks at the server and finishes what is missing.
template <class T>
Task<Result<T>> run_on_session(const ImapSettings& settings, SessionOperation<T> operation);

}  // namespace vb

#include "imap/pool_impl.h"  // template definition
