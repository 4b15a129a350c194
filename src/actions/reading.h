// Reading mail: list_messages (newest or unread summaries of a folder) and
// read_message (one message as plain text with its attachment list).
#pragma once

#include <cstdint>
#include <string>

#include "actions/context.h"
#include "imap/operations.h"

namespace vb {

// `limit` is already within 1..200.
Task<OpResult> list_messages(BridgeContext& context, std::string account, std::string folder,
                             std::uint32_t limit, bool unread_only);

Task<OpResult> read_message(BridgeContext& context, std::string account, std::string folder,
                            std::uint32_t uid, std::uint32_t max_chars);

}  // namespace vb
