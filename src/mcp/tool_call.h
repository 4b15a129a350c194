// The pure steps around running one tool: preparing the arguments before
// they are decoded, and shaping the tool result for the client's revision.
// Pure functions; safe from any thread.
#pragma once

#include "actions/context.h"
#include "common/json.h"
#include "mcp/revision.h"

namespace vb {

// An `account` given as a non-negative JSON integer becomes its decimal
// text, which names the account by id; everything else is left as it is.
Json prepare_arguments(Json arguments);

// The tool result: one text content item and isError, as always; for a
// success on a revision with structured results, also structuredContent,
// the same object the text shows (moved there from the outcome).
Json tool_call_result(OpResult outcome, Revision revision);

}  // namespace vb
