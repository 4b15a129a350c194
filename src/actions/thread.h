// get_thread: the conversation a message belongs to, oldest first, found
// from its Message-ID, In-Reply-To and References by header searches in
// its folder and in the account's Sent folder (no THREAD extension needed).
// Reads only; nothing is marked read.
#pragma once

#include <cstdint>
#include <string>

#include "actions/context.h"
#include "imap/operations.h"

namespace vb {

Task<OpResult> get_thread(BridgeContext& context, std::string account, std::string folder,
                          std::uint32_t uid);

}  // namespace vb
