#include "mcp/catalogue.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace vb {
namespace {

struct Property {
  const char* name;
  const char* type;               // "string", "integer", "boolean" or "array"
  const char* items = nullptr;    // element type of an array
  const char* description = nullptr;
};

Json property_schema(const Property& p) {
  Json schema = Json::object();
  schema["type"] = p.type;
  if (p.items) schema["items"] = Json{{"type", p.items}};
  if (p.description) schema["description"] = p.description;
  return schema;
}

Json descriptor(const char* name, const char* description, std::initializer_list<Property> props,
                std::vector<std::string> required) {
  Json properties = Json::object();
  for (const auto& p : props) properties[p.name] = property_schema(p);
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

Json list_accounts_tool() {
  return descriptor(
      "list_accounts",
      "List the e-mail identities configured in Vornel, with the sending mode, whether "
      "credentials are available, and whether the account has a signature. Call this before "
      "sending so the right identity is chosen.",
      {}, {});
}

Json send_email_tool() {
  return descriptor(
      "send_email",
      "Send an e-mail from one of the Vornel accounts. The message goes out through the same "
      "Resend/SMTP path the desktop app uses, is copied to the account's IMAP Sent folder, and "
      "is recorded in Vornel's local sent log. Set dryRun to true to see exactly what would be "
      "sent without sending it.",
      {
          {"account", "string", nullptr,
           "Sending identity: e-mail address or numeric account id from list_accounts."},
          {"to", "array", "string", "Recipient addresses."},
          {"cc", "array", "string"},
          {"bcc", "array", "string"},
          {"subject", "string"},
          {"html", "string", nullptr,
           "HTML body. Preferred \u2014 the signature is appended to this part."},
          {"text", "string", nullptr,
           "Plain-text body. Sent as-is; no signature is appended to it. Derived automatically "
           "from html when omitted."},
          {"replyTo", "string"},
          {"attachments", "array", "string", "Absolute paths of files to attach."},
          {"appendSignature", "boolean", nullptr,
           "Append the account's saved signature to the HTML body. Default true."},
          {"dryRun", "boolean", nullptr,
           "Render the message and stop, without sending. Default false."},
      },
      {"account", "to", "subject"});
}

Json list_messages_tool() {
  return descriptor(
      "list_messages",
      "List recent messages in a folder of one account, newest first. Returns uids for use with "
      "read_message.",
      {
          {"account", "string"},
          {"folder", "string", nullptr, "IMAP folder path. Default INBOX."},
          {"limit", "integer", nullptr, "1-200, default 20."},
          {"unreadOnly", "boolean"},
      },
      {"account"});
}

Json read_message_tool() {
  return descriptor(
      "read_message",
      "Fetch one message by uid, returning its headers and body as plain text plus the list of "
      "attachments.",
      {
          {"account", "string"},
          {"folder", "string", nullptr, "Default INBOX."},
          {"uid", "integer"},
          {"maxChars", "integer", nullptr, "Body truncation limit, default 20000."},
      },
      {"account", "uid"});
}

Json list_folders_tool() {
  return descriptor("list_folders", "List the IMAP folders of one account.",
                    {{"account", "string"}}, {"account"});
}

Json move_to_trash_tool() {
  return descriptor(
      "move_to_trash",
      "Delete messages by moving them to the account's Trash folder (found by the server's "
      "\\Trash attribute, else by name). Nothing is deleted permanently: the messages can be "
      "recovered from the Trash, and messages already in the Trash are never touched. Uids come "
      "from list_messages for the same folder; a moved message gets a new uid in the Trash. "
      "Returns the moved messages and, for each uid that failed, the reason.",
      {
          {"account", "string"},
          {"uids", "array", "integer", "Uids in folder, up to 500 per call."},
          {"folder", "string", nullptr, "Folder the uids belong to. Default INBOX."},
          {"dryRun", "boolean", nullptr,
           "Show which messages would move and where, without moving. Default false."},
      },
      {"account", "uids"});
}

Json move_message_tool() {
  return descriptor(
      "move_message",
      "Move messages from one folder to another, for example to archive them (INBOX.Archive) or "
      "to take them back out of the Trash. Folder names may be given as the full path or, when "
      "only one folder has it, the last part (\"Archive\"). Returns the moved messages and, for "
      "each uid that failed, the reason.",
      {
          {"account", "string"},
          {"uids", "array", "integer", "Uids in from, up to 500 per call."},
          {"from", "string", nullptr, "Source folder. Default INBOX."},
          {"to", "string", nullptr, "Destination folder. Must already exist."},
          {"dryRun", "boolean", nullptr,
           "Show which messages would move, without moving. Default false."},
      },
      {"account", "uids", "to"});
}

Json mark_read_tool() {
  return descriptor(
      "mark_read", "Mark messages as read, or as unread with seen set to false.",
      {
          {"account", "string"},
          {"uids", "array", "integer", "Uids in folder, up to 500 per call."},
          {"folder", "string", nullptr, "Default INBOX."},
          {"seen", "boolean", nullptr, "true marks read, false marks unread. Default true."},
      },
      {"account", "uids"});
}

Json build_catalogue() {
  return Json::array({list_accounts_tool(), send_email_tool(), list_messages_tool(),
                      read_message_tool(), list_folders_tool(), move_to_trash_tool(),
                      move_message_tool(), mark_read_tool()});
}

}  // namespace

const Json& tool_catalogue() {
  static const Json catalogue = build_catalogue();
  return catalogue;
}

}  // namespace vb
