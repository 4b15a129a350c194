// Which IMAP commands can change what a mailbox holds. The session counts
// the ones it sends, and the pool re-runs a failed operation only when none
// was sent, so this is the one place that decides. Pure; no I/O.
#pragma once

#include <string_view>

namespace vb::imap {

// Whether sending `command` (the line after its tag, without CRLF) may
// change mailbox state. Only commands known to be read-only answer false:
// CAPABILITY, NOOP, LOGIN, STARTTLS, LIST, LSUB, STATUS, SELECT, EXAMINE,
// SEARCH, and FETCH whose items cannot set \Seen (BODY.PEEK[...], headers,
// flags; not BODY[...], BINARY[...], RFC822 or RFC822.TEXT), with or
// without UID in front. Anything else, known or not, may change state.
bool may_change_mailbox(std::string_view command);

}  // namespace vb::imap
