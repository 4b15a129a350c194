// The session operations that conversations add to those of operations.h:
// a flag stored only where the folder keeps it, an APPEND that reports the
// new message's uid, and a header search. Failures are BridgeError values
// of kind imap with the usual causes ("select {folder}: {cause}", ...).
// Coroutine parameters are taken by value so they outlive the caller's frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imap/operations.h"

namespace vb {

// SELECT, then UID STORE +FLAGS ({flag}) of the one uid when the folder's
// PERMANENTFLAGS allow the flag; false (and nothing stored) when they do not.
Task<Result<bool>> add_flag_if_permitted(ImapSession& session, std::string folder,
                                         std::uint32_t uid, std::string flag);

// APPEND with the flags, then the new message's uid: from the server's
// APPENDUID, else by a search of the folder for `message_id` (without
// brackets); nullopt when neither tells.
Task<Result<std::optional<std::uint32_t>>> append_and_locate(ImapSession& session,
                                                             std::string folder,
                                                             std::string message,
                                                             std::vector<std::string> flags,
                                                             std::string message_id);

// SELECT, then UID SEARCH {key}: the uids found, in ascending order.
Task<Result<std::vector<std::uint32_t>>> search_uids(ImapSession& session, std::string folder,
                                                     std::string key);

}  // namespace vb
