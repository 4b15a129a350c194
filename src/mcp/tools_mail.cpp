// The tools that read: accounts, folders, message lists and one message.
#include <utility>

#include "actions/folders_op.h"
#include "actions/reading.h"
#include "actions/reports.h"
#include "mcp/schema.h"
#include "mcp/search_args.h"
#include "mcp/tool_def.h"

namespace vb {

using namespace schema;

// Builds the definitions of the tools that look at accounts, folders and messages without changing
// them. A client normally goes from an account to a folder to a uid, and the output schemas are
// laid out so that the values of one answer serve as arguments of the next call. Each factory
// returns a ToolDef whose run coroutine is called later through call_tool. Where a tool takes
// arguments, run decodes them first, returns a decoding error at once and otherwise awaits the
// matching action.
ToolDef list_accounts_tool() {
  ToolDef t;
  t.name = "list_accounts";
  t.title = "List accounts";
  t.description =
      "List the e-mail identities configured in Vornel, with the sending mode, whether "
      "credentials are available, and whether the account has a signature. Call this before "
      "sending so the right identity is chosen.";
  // The only tool here with the local hint. Its arguments and required lists keep their defaults
  // because it takes no input.
  t.hints = kReadsLocal;
  t.output_schema = record({{"accounts", array_of(record({
                                             {"id", integer()},
                                             {"email", string()},
                                             {"displayName", nullable(string())},
                                             {"sendingMode", string()},
                                             {"fromAddress", string()},
                                             {"hasSignature", boolean()},
                                             {"canSend", boolean()},
                                             {"canRead", boolean()},
                                             {"sentFolder", nullable(string())},
                                         }))}});
  // The arguments are left unnamed because they are ignored. Nothing is awaited, as list_accounts
  // returns its result directly, but co_return still makes this a coroutine, so it has the Task
  // type that run needs.
  t.run = [](BridgeContext& context, const Json&) -> Task<OpResult> {
    co_return list_accounts(context);
  };
  return t;
}

ToolDef list_messages_tool() {
  ToolDef t;
  t.name = "list_messages";
  t.title = "List messages";
  t.description =
      "List recent messages in a folder of one account, newest first. Returns uids for use with "
      "read_message.";
  // Giving offset changes the shape of the answer as well as its start, so leaving it out is not
  // merely a shorter way to write 0.
  t.arguments = {
      {"account", "string"},
      {"folder", "string", nullptr, "IMAP folder path. Default INBOX."},
      {"limit", "integer", nullptr, "1-200, default 20."},
      {"unreadOnly", "boolean"},
      {"offset", "integer", nullptr,
       "Skip this many of the newest first; the answer then also gives total and nextOffset "
       "(null on the last page)."},
  };
  t.required = {"account"};
  t.hints = kReadsMail;
  // The second list leaves out offset, nextOffset and total, which belong to a call that passes
  // offset. With 45 messages and a limit of 20, offset 20 leads to nextOffset 40, and offset 40
  // reaches the last page, where nextOffset is null.
  t.output_schema = object({
      {"account", string()},
      {"folder", string()},
      {"count", integer()},
      {"offset", integer()},
      {"nextOffset", nullable(integer())},
      {"total", integer()},
      {"messages", array_of(message_summary())},
  }, {"account", "folder", "count", "messages"});
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    auto a = decode_as<ListMessagesArgs>("list_messages", arguments);
    if (!a) co_return Err(std::move(a.error()));
    // The offset is decoded apart from the other arguments, so there are two results to check.
    // Both checks come before the co_await, and *offset below may be read only after the second
    // one.
    auto offset = offset_arg(arguments);
    if (!offset) co_return Err(std::move(offset.error()));
    co_return co_await list_messages(context, std::move(a->account), std::move(a->folder),
                                     a->limit, a->unread_only, *offset);
  };
  return t;
}

// Returns the body as text but only describes the attachments; their contents are fetched with
// read_attachment or save_attachment.
ToolDef read_message_tool() {
  ToolDef t;
  t.name = "read_message";
  t.title = "Read message";
  t.description =
      "Fetch one message by uid, returning its headers and body as plain text plus the list of "
      "attachments.";
  t.arguments = {
      {"account", "string"},
      {"folder", "string", nullptr, "Default INBOX."},
      {"uid", "integer"},
      {"maxChars", "integer", nullptr, "Body truncation limit, default 20000."},
  };
  t.required = {"account", "uid"};
  t.hints = kReadsMail;
  // Header values are nullable since a message may lack any of them, whereas text is a plain
  // string and truncated says whether maxChars cut it. The index of an attachment is the number
  // the attachment tools accept, counted from 0, so its numbering has to agree with theirs.
  t.output_schema = record({
      {"account", string()},
      {"folder", string()},
      {"uid", integer()},
      {"subject", nullable(string())},
      {"from", nullable(string())},
      {"to", nullable(string())},
      {"cc", nullable(string())},
      {"date", nullable(string())},
      {"messageId", nullable(string())},
      {"inReplyTo", nullable(string())},
      {"references", nullable(string())},
      {"text", string()},
      {"truncated", boolean()},
      {"attachments", array_of(record({
                          {"index", integer()},
                          {"filename", nullable(string())},
                          {"contentType", string()},
                          {"size", integer()},
                      }))},
  });
  // The strings are moved out of the decoded arguments, which are not used afterwards; uid and
  // max_chars are passed as they are.
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    auto a = decode_as<ReadMessageArgs>("read_message", arguments);
    if (!a) co_return Err(std::move(a.error()));
    co_return co_await read_message(context, std::move(a->account), std::move(a->folder), a->uid,
                                    a->max_chars);
  };
  return t;
}

// Gives the path values that other tools accept as folder.
ToolDef list_folders_tool() {
  ToolDef t;
  t.name = "list_folders";
  t.title = "List folders";
  t.description = "List the IMAP folders of one account.";
  t.arguments = {{"account", "string"}};
  t.required = {"account"};
  t.hints = kReadsMail;
  // Both path and name are returned because a name can be just the last part of a path and so need
  // not be unique; the path is the one to pass on.
  t.output_schema = record({
      {"account", string()},
      {"folders", array_of(record({
                      {"path", string()},
                      {"name", string()},
                      {"flags", array_of(string())},
                  }))},
  });
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    auto a = decode_as<ListFoldersArgs>("list_folders", arguments);
    if (!a) co_return Err(std::move(a.error()));
    co_return co_await list_folders(context, std::move(a->account));
  };
  return t;
}

}  // namespace vb
