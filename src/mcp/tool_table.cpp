#include <algorithm>

#include "mcp/tool_def.h"

namespace vb {

// Each tool is defined in the tools_<feature>.cpp named beside it.
ToolDef list_accounts_tool();  // tools_mail.cpp
ToolDef send_email_tool();     // tools_send.cpp
ToolDef list_messages_tool();  // tools_mail.cpp
ToolDef read_message_tool();   // tools_mail.cpp
ToolDef list_folders_tool();   // tools_mail.cpp
ToolDef move_to_trash_tool();  // tools_organise.cpp
ToolDef move_message_tool();   // tools_organise.cpp
ToolDef mark_read_tool();      // tools_organise.cpp
ToolDef reply_email_tool();    // tools_conversations.cpp
ToolDef forward_email_tool();  // tools_conversations.cpp
ToolDef save_draft_tool();     // tools_conversations.cpp
ToolDef get_thread_tool();     // tools_conversations.cpp
ToolDef search_messages_tool();  // tools_search.cpp
ToolDef save_attachment_tool();  // tools_attachments.cpp
ToolDef read_attachment_tool();  // tools_attachments.cpp

const std::vector<ToolDef>& tool_table() {
  // One tool per line, in catalogue order.
  // clang-format off
  static const std::vector<ToolDef> table{
      list_accounts_tool(),
      send_email_tool(),
      list_messages_tool(),
      read_message_tool(),
      list_folders_tool(),
      move_to_trash_tool(),
      move_message_tool(),
      mark_read_tool(),
      reply_email_tool(),
      forward_email_tool(),
      save_draft_tool(),
      get_thread_tool(),
      search_messages_tool(),
      save_attachment_tool(),
      read_attachment_tool(),
  };
  // clang-format on
  return table;
}

const ToolDef* find_tool(std::string_view name) {
  const auto& table = tool_table();
  auto it = std::find_if(table.begin(), table.end(), [name](const ToolDef& t) { return t.name == name; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace vb
