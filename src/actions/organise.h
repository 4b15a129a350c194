// Organising mail: move_to_trash, move_message and mark_read, with the uid
// list rules they share. Nothing here ever deletes a message permanently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "actions/context.h"
#include "imap/operations.h"

namespace vb {

Task<OpResult> move_to_trash(BridgeContext& context, std::string account, std::string folder,
                             std::vector<std::uint32_t> uids, bool dry_run);

Task<OpResult> move_message(BridgeContext& context, std::string account, std::string from,
                            std::string to, std::vector<std::uint32_t> uids, bool dry_run);

Task<OpResult> mark_read(BridgeContext& context, std::string account, std::string folder,
                         std::vector<std::uint32_t> uids, bool seen);

}  // namespace vb
