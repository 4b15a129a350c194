// Runs one MCP tool call: decodes the arguments, calls the shared operation
// with the session's BridgeContext and wraps the outcome as a tool result.
// Called by the session for one request at a time.
#pragma once

#include <string>

#include "actions/context.h"
#include "common/json.h"
#include "imap/operations.h"

namespace vb {

// Always produces a tool result; failures have `isError` true.
Task<Json> call_tool(BridgeContext& context, std::string name, Json arguments);

}  // namespace vb
