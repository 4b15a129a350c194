#include "actions/reading.h"

#include "actions/not_built.h"

namespace vb {

Task<OpResult> list_messages(BridgeContext&, std::string, std::string, std::uint32_t, bool) {
  co_return Err(not_built("list_messages"));
}

Task<OpResult> read_message(BridgeContext&, std::string, std::string, std::uint32_t,
                            std::uint32_t) {
  co_return Err(not_built("read_message"));
}

}  // namespace vb
