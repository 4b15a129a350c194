// The MCP tool catalogue: the eight tool descriptors returned by
// `tools/list`, with each tool's argument schema. Pure; built once and
// shared read-only, so safe from any thread.
#pragma once

#include "common/json.h"

namespace vb {

// The catalogue array, in its fixed order.
const Json& tool_catalogue();

}  // namespace vb
