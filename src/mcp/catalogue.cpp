/*
 * Renders each entry of the tool table as a JSON descriptor and keeps one finished array per
 * protocol revision. tool_descriptor joins the input schema, which does not depend on the
 * revision, with the members that the revision checks admit. tool_catalogue hands out a reference
 * to an array that lives until the program ends, so listing tools renders nothing again.
 */
#include "mcp/catalogue.h"

#include <array>
#include <utility>

namespace vb {
namespace {

Json argument_schema(const ToolArg& arg) {
  Json schema = Json::object();
  schema["type"] = arg.type;
  if (arg.items) schema["items"] = Json{{"type", arg.items}};
  if (arg.description) schema["description"] = arg.description;
  return schema;
}

Json input_schema(const ToolDef& tool) {
  Json properties = Json::object();
  for (const auto& arg : tool.arguments) properties[arg.name] = argument_schema(arg);
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (!tool.required.empty()) schema["required"] = tool.required;
  schema["additionalProperties"] = false;
  return schema;
}

Json annotations(const ToolDef& tool) {
  return Json{{"title", tool.title},
              {"readOnlyHint", tool.hints.read_only},
              {"destructiveHint", tool.hints.destructive},
              {"idempotentHint", tool.hints.idempotent},
              {"openWorldHint", tool.hints.open_world}};
}

Json build_catalogue(Revision revision) {
  Json catalogue = Json::array();
  for (const ToolDef& tool : tool_table()) catalogue.push_back(tool_descriptor(tool, revision));
  return catalogue;
}

}  // namespace

Json tool_descriptor(const ToolDef& tool, Revision revision) {
  Json descriptor{{"name", tool.name},
                  {"description", tool.description},
                  {"inputSchema", input_schema(tool)}};
  if (has_annotations(revision)) descriptor["annotations"] = annotations(tool);
  if (has_structured_results(revision)) {
    descriptor["title"] = tool.title;
    descriptor["outputSchema"] = tool.output_schema;
  }
  return descriptor;
}

const Json& tool_catalogue(Revision revision) {
  // The first call builds all four arrays, and C++ runs this initialisation once even if threads
  // race to it. The entries must follow the values of the Revision enumerators, because the
  // enumerator is the index below.
  static const std::array<Json, 4> catalogues{
      build_catalogue(Revision::V2024_11_05), build_catalogue(Revision::V2025_03_26),
      build_catalogue(Revision::V2025_06_18), build_catalogue(Revision::V2025_11_25)};
  return catalogues[static_cast<std::size_t>(revision)];
}

}  // namespace vb
