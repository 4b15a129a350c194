// The MCP tool catalogue: the descriptors `tools/list` returns, rendered
// from the tool table for the client's protocol revision (a revision gets
// only the members it defines). Pure; built once per revision and shared
// read-only, so safe from any thread.
#pragma once

#include "common/json.h"
#include "mcp/revision.h"
#include "mcp/tool_def.h"

namespace vb {

// One tool's descriptor: name, description and inputSchema always;
// annotations (with the title and the four hints) from 2025-03-26; title
// and outputSchema from 2025-06-18.
Json tool_descriptor(const ToolDef& tool, Revision revision);

// The catalogue array, in the table's order.
const Json& tool_catalogue(Revision revision = kNewestRevision);

}  // namespace vb
