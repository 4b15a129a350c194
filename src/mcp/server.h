// The MCP server: JSON-RPC 2.0 over standard input and output, one message
// per line, requests handled strictly one after another.
#pragma once

#include <string>

#include "actions/context.h"
#include "imap/operations.h"

namespace vb {

// Serves until standard input ends (success) or a read or write fails
// ("stdin: {cause}", "stdout: {cause}", "stdout flush: {cause}").
Task<Result<void, std::string>> run_mcp_server(BridgeContext& context);

}  // namespace vb
