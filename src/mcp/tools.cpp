#include "mcp/tools.h"

#include <exception>
#include <utility>

#include "mcp/tool_call.h"
#include "mcp/tool_def.h"

namespace vb {

Task<Json> call_tool(BridgeContext context, std::string name, Json arguments, Revision revision) {
  const ToolDef* tool = find_tool(name);
  if (!tool) co_return tool_call_result(Err("unknown tool: " + name), revision);
  const Json prepared = prepare_arguments(std::move(arguments));
  OpResult outcome = Err(std::string());
  try {
    outcome = co_await tool->run(context, prepared);
  } catch (const std::exception& e) {
    // Operations report failures as values; an escaped exception (such as
    // a wait cut short by cancellation) still only fails this one call.
    outcome = Err(std::string("internal error: ") + e.what());
  }
  co_return tool_call_result(std::move(outcome), revision);
}

}  // namespace vb
