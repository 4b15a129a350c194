// Reading mail: list_messages (newest or unread summaries of a folder) and
// read_message (one message as plain text with its attachment list).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "actions/context.h"
#include "imap/operations.h"

namespace vb {

// `limit` is already within 1..200. With an `offset`, skips that many of
// the newest (or newest unread) and adds offset, nextOffset and total.
Task<OpResult> list_messages(BridgeContext& context, std::string account, std::string folder,
                             std::uint32_t limit, bool unread_only,
                             std::optional<std::uint32_t> offset = std::nullopt);

Task<OpResult> read_message(BridgeContext& context, std::string account, std::string folder,
                            std::uint32_t uid, std::uint32_t max_chars);

}  // namespace vb
