/*
 * Turns a numeric account id into text before decoding, since the decoders read a JSON number
 * there as absent, and attaches the structured copy of a successful result.
 */
#include "mcp/tool_call.h"

#include <string>

#include "mcp/tool_args.h"

namespace vb {

Json prepare_arguments(Json arguments) {
  if (!arguments.is_object()) return arguments;
  auto it = arguments.find("account");
  if (it == arguments.end()) return arguments;
  if (it->is_number_unsigned()) {
    *it = std::to_string(it->get<std::uint64_t>());
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    *it = std::to_string(it->get<std::int64_t>());
  }
  return arguments;
}

Json tool_call_result(OpResult outcome, Revision revision) {
  // Renders the text first, because the move below takes the value out of outcome.
  Json result = tool_result(outcome);
  if (outcome.ok() && outcome.value().is_object() && has_structured_results(revision)) {
    result["structuredContent"] = std::move(outcome.value());
  }
  return result;
}

}  // namespace vb
