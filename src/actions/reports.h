// The two reports that need no mail server: doctor and list_accounts.
#pragma once

#include "actions/context.h"

namespace vb {

OpResult doctor(BridgeContext& context);
OpResult list_accounts(BridgeContext& context);

}  // namespace vb
