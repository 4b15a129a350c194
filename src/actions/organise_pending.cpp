// Stand-ins for the organising operations while the IMAP session pool is
// not in the tree yet; organise.cmake picks organise.cpp once it is.
#include "actions/not_built.h"
#include "actions/organise.h"

namespace vb {

Task<OpResult> move_to_trash(BridgeContext&, std::string, std::string, std::vector<std::uint32_t>,
                             bool) {
  co_return Err(not_built("move_to_trash"));
}

Task<OpResult> move_message(BridgeContext&, std::string, std::string, std::string,
                            std::vector<std::uint32_t>, bool) {
  co_return Err(not_built("move_message"));
}

Task<OpResult> mark_read(BridgeContext&, std::string, std::string, std::vector<std::uint32_t>,
                         bool) {
  co_return Err(not_built("mark_read"));
}

}  // namespace vb
