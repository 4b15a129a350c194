// list_folders: every IMAP folder of one account, with its flags.
#pragma once

#include <string>

#include "actions/context.h"
#include "imap/operations.h"

namespace vb {

Task<OpResult> list_folders(BridgeContext& context, std::string account);

}  // namespace vb
