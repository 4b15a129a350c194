// The tools that get attachments out of a message: save them as files, or
// read the text of a text attachment.
#include <utility>
#include <vector>

#include "actions/attachments.h"
#include "mcp/schema.h"
#include "mcp/tool_def.h"

namespace vb {
namespace {

using namespace schema;

// Saving adds files and never replaces one (not destructive); a repeat
// saves numbered copies (not idempotent).
constexpr ToolHints kSavesFiles{false, false, false, true};

// The arguments both tools start with: the message and which attachment.
std::vector<ToolArg> attachment_arguments() {
  // Both callers get their own vector by value, so each can append its own arguments without
  // changing the other tool's list. An entry is name, JSON type, element type for arrays and
  // description; the nullptr fills the element slot of a non-array so that the text lands in the
  // fourth place.
  return {
      {"account", "string"},
      {"folder", "string", nullptr, "Default INBOX."},
      {"uid", "integer"},
      {"index", "integer", nullptr, "Which attachment: its index in read_message's list, from 0."},
      {"name", "string", nullptr, "Which attachment: its exact file name."},
  };
}

}  // namespace

// Builds the definition that tool_table() keeps for the life of the program. The output schema
// only describes the result; the members themselves are filled in by save_attachment.
ToolDef save_attachment_tool() {
  ToolDef t;
  t.name = "save_attachment";
  t.title = "Save attachments";
  t.description =
      "Save attachments of one message as files. Choose them by index (as read_message lists "
      "them, from 0), by exact file name, or all. Only those parts are downloaded; the message "
      "stays unread if it was. Files go into directory, else the folder named by "
      "VORNEL_DOWNLOAD_DIR, else the user's Downloads folder; existing files are never "
      "overwritten. Returns each file's path, size, contentType and sha256.";
  t.arguments = attachment_arguments();
  // A third way to choose, which only saving offers: read_attachment returns the text of one
  // attachment, so it has no use for it.
  t.arguments.push_back({"all", "boolean", nullptr, "Save every attachment."});
  t.arguments.push_back(
      {"directory", "string", nullptr,
       "Absolute path of an existing folder to save into. Default: the Downloads folder."});
  // Index, name and all are alternatives, and a plain required list cannot say "one of these".
  // They are therefore left out here and reach the operation folded into the decoded choice.
  t.required = {"account", "uid"};
  t.hints = kSavesFiles;
  // The result holds a list even when one attachment was chosen. Read path to find the file, not
  // filename: filename is null for a part without a name, and a numbered copy has a different name
  // on disk.
  t.output_schema = record({
      {"account", string()},
      {"folder", string()},
      {"uid", integer()},
      {"directory", string()},
      {"saved", array_of(record({
                    {"index", integer()},
                    {"filename", nullable(string())},
                    {"contentType", string()},
                    {"path", string()},
                    {"size", integer()},
                    {"sha256", string()},
                }))},
  });
  // The lambda captures nothing, which matters for a coroutine: captures live in the closure and
  // not in the coroutine frame. Both references stay valid across the co_await because call_tool
  // holds the context and the prepared arguments in its own frame until run finishes.
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    auto a = decode_as<SaveAttachmentArgs>("save_attachment", arguments);
    // Bad arguments end the call here, before the mail operation starts; call_tool turns the error
    // into a tool result.
    if (!a) co_return Err(std::move(a.error()));
    co_return co_await save_attachment(context, std::move(a->account), std::move(a->folder),
                                       a->uid, std::move(a->choice), std::move(a->directory));
  };
  return t;
}

// Shares the message and attachment arguments with save_attachment, but hands text back in the
// result and writes no file, hence the reading hints.
ToolDef read_attachment_tool() {
  ToolDef t;
  t.name = "read_attachment";
  t.title = "Read a text attachment";
  t.description =
      "Return the text of one text attachment of a message (text/*, CSV, calendar, JSON, XML, "
      "or an attached message), converted to UTF-8. Choose it by index (as read_message lists "
      "them, from 0) or by exact file name. Other types such as PDF or images have no text "
      "here: save them with save_attachment instead.";
  t.arguments = attachment_arguments();
  t.arguments.push_back({"maxChars", "integer", nullptr, "Text truncation limit, default 20000."});
  t.required = {"account", "uid"};
  t.hints = kReadsMail;
  // The second list leaves out message alone, so a result may come without those five headers. The
  // headers are nullable because a message can lack them, while text is a plain string and
  // truncated tells whether it was cut.
  t.output_schema = object(
      {
          {"account", string()},
          {"folder", string()},
          {"uid", integer()},
          {"index", integer()},
          {"filename", nullable(string())},
          {"contentType", string()},
          {"text", string()},
          {"truncated", boolean()},
          {"message", record({
                          {"subject", nullable(string())},
                          {"from", nullable(string())},
                          {"to", nullable(string())},
                          {"cc", nullable(string())},
                          {"date", nullable(string())},
                      })},
      },
      {"account", "folder", "uid", "index", "filename", "contentType", "text", "truncated"});
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    auto a = decode_as<ReadAttachmentArgs>("read_attachment", arguments);
    if (!a) co_return Err(std::move(a.error()));
    co_return co_await read_attachment(context, std::move(a->account), std::move(a->folder),
                                       a->uid, std::move(a->choice), a->max_chars);
  };
  return t;
}

}  // namespace vb
