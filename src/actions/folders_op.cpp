#include "actions/folders_op.h"

#include "actions/not_built.h"

namespace vb {

Task<OpResult> list_folders(BridgeContext&, std::string) { co_return Err(not_built("list_folders")); }

}  // namespace vb
