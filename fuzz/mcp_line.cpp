// Fuzz target: one MCP input line through the JSON-RPC layer and, for tool
// calls, the argument decoders. Every input must give an answer or none,
// never a crash; answers must be single lines of valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "mcp/protocol.h"
#include "mcp/search_args.h"
#include "mcp/tool_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  vb::ProtocolState state;
  vb::LineAction action = vb::handle_line(line, state);
  if (auto* answer = std::get_if<std::string>(&action)) {
    if (answer->find('\n') != std::string::npos) std::abort();
    if (!vb::Json::accept(*answer)) std::abort();
  } else if (auto* call = std::get_if<vb::ToolCallRequest>(&action)) {
    auto decoded = vb::decode_tool_args(call->name, call->arguments);
    for (const char* tool : {"send_email", "list_messages", "read_message", "move_to_trash",
                             "move_message", "mark_read"}) {
      (void)vb::decode_tool_args(tool, call->arguments);
    }
    (void)vb::decode_search_args(call->arguments);
    std::string text = vb::render_compact(vb::tool_result(
        decoded ? vb::Result<vb::Json, std::string>(vb::Json::object())
                : vb::Result<vb::Json, std::string>(vb::Err(decoded.error()))));
    if (!vb::Json::accept(vb::tool_call_answer(call->id, vb::Json::parse(text)))) std::abort();
  }
  return 0;
}
