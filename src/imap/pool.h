// The process-wide IMAP session pool. run_on_session finds or opens the
// logged-in session for the settings' key, holds that session's slot for the
// whole operation, and retries once on a fresh connection when the
// operation fails on a reused session. Safe to use from any thread.
#pragma once

#include <functional>

#include "imap/operations.h"
#include "imap/settings.h"

namespace vb {

template <class T>
using SessionOperation = std::function<Task<Result<T>>(ImapSession&)>;

// Returns what the operation returned on its last attempt, or the connection
// error when no session could be opened.
template <class T>
Task<Result<T>> run_on_session(const ImapSettings& settings, SessionOperation<T> operation);

}  // namespace vb

#include "imap/pool_impl.h"  // template definition
