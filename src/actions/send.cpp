#include "actions/send.h"

#include "actions/not_built.h"

namespace vb {

Task<OpResult> send_email(BridgeContext&, SendRequest) { co_return Err(not_built("send_email")); }

}  // namespace vb
