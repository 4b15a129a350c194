// Runs one MCP tool call: finds the tool in the table, prepares its
// arguments, runs it with the call's own context and shapes the result for
// the client's revision. Calls may run concurrently, each with its own
// context copy.
#pragma once

#include <string>

#include "actions/context.h"
#include "common/json.h"
#include "imap/operations.h"
#include "mcp/revision.h"

namespace vb {

// Always produces a tool result; failures have `isError` true.
Task<Json> call_tool(BridgeContext context, std::string name, Json arguments,
                     Revision revision = kNewestRevision);

}  // namespace vb
