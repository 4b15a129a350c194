// ToolDef: everything about one MCP tool in one value: what `tools/list`
// shows (name, title, description, argument schema, result schema,
// behaviour hints) and how `tools/call` runs it. tool_table() lists them in
// catalogue order; adding a tool means writing one ToolDef (in a
// tools_<feature>.cpp of its own) and adding it to that list. Definitions
// are built once and shared read-only, so safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "actions/context.h"
#include "common/json.h"
#include "imap/operations.h"
#include "mcp/tool_args.h"

namespace vb {

// One argument in the input schema.
struct ToolArg {
  const char* name;
  const char* type;               // "string", "integer", "boolean" or "array"
  const char* items = nullptr;    // element type of an array
  const char* description = nullptr;
};

// What a client may assume about a tool, shown as its annotations. Clients
// ask the user before running a tool that is not read-only and is
// destructive, so every tool that sends or moves mail says destructive.
struct ToolHints {
  bool read_only = false;    // changes nothing anywhere
  bool destructive = true;   // may change or remove what exists (else only adds)
  bool idempotent = false;   // repeating a call with the same arguments changes nothing more
  bool open_world = true;    // reaches mail servers or services outside this machine
};

// Reads what the mail servers hold, changes nothing.
inline constexpr ToolHints kReadsMail{true, false, true, true};
// Reads only the local database and credential store.
inline constexpr ToolHints kReadsLocal{true, false, true, false};

// Decodes `arguments` and runs the operation with the call's context (which
// carries the call's cancellation and progress, see actions/context.h). Both
// references outlive the returned task.
using ToolRun = std::function<Task<OpResult>(BridgeContext& context, const Json& arguments)>;

struct ToolDef {
  std::string name;
  std::string title;        // short, for people: "Move to Trash"
  std::string description;  // for the model: what it does and returns
  std::vector<ToolArg> arguments;
  std::vector<std::string> required;
  ToolHints hints;
  Json output_schema;  // JSON Schema (type object) of a successful result
  ToolRun run;
};

// Every tool, in catalogue order.
const std::vector<ToolDef>& tool_table();
// The tool with exactly this name, or null.
const ToolDef* find_tool(std::string_view name);

// For the tools whose decoders are in tool_args: decodes and picks the
// arguments of type `Args`.
template <class Args>
Result<Args, std::string> decode_as(std::string_view tool, const Json& arguments) {
  auto decoded = decode_tool_args(tool, arguments);
  if (!decoded) return Err(std::move(decoded.error()));
  return std::get<Args>(std::move(decoded.value()));
}

}  // namespace vb
