#include "mcp/server.h"

namespace vb {

Task<Result<void, std::string>> run_mcp_server(BridgeContext&) {
  co_return Err(std::string("mcp is not available in this build"));
}

}  // namespace vb
