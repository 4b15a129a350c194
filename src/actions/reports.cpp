#include "actions/reports.h"

#include "actions/not_built.h"

namespace vb {

OpResult doctor(BridgeContext&) { return Err(not_built("doctor")); }
OpResult list_accounts(BridgeContext&) { return Err(not_built("list_accounts")); }

}  // namespace vb
