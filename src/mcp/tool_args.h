// Decoding of MCP tool arguments into the inputs of the shared operations:
// texts are trimmed, lists accept a comma-separated string or an array,
// numbers and flags accept strings. Tools that only read ignore unknown
// arguments; tools that change something refuse them, and refuse flag values
// they do not recognise, so a misspelled safety switch never turns into a
// real send or move. Pure functions over JSON values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "actions/attachment_choice.h"
#include "common/error.h"
#include "common/json.h"

namespace vb {

// Each decoder looks `name` up in `args`; when `args` is not an object every
// argument counts as absent.

// A trimmed non-empty string, else absent.
std::optional<std::string> optional_text(const Json& args, std::string_view name);
// optional_text, or the error "{name} is required".
Result<std::string, std::string> required_text(const Json& args, std::string_view name);
// A comma-separated string, or an array of strings (elements not split).
std::vector<std::string> text_list(const Json& args, std::string_view name);
// An unsigned 32-bit integer from a JSON integer or a decimal string.
std::optional<std::uint32_t> integer_arg(const Json& args, std::string_view name);
// A boolean, or one of the strings true/yes/1, false/no/0 (any case).
std::optional<bool> flag_arg(const Json& args, std::string_view name);
// For tools that change something: `fallback` when absent, else a value
// flag_arg recognises; any other value (numbers and null included) is the
// error "{name}: {value} is not a recognised value; accepted values: ...".
Result<bool, std::string> strict_flag_arg(const Json& args, std::string_view name, bool fallback);
// For tools that change something: every member of `args` must be named in
// `known`; the first that is not gives an error naming it, the closest known
// name and the whole list.
Result<void, std::string> check_argument_names(const Json& args, std::string_view tool,
                                               std::span<const std::string_view> known);
// The argument names of a tool that refuses unknown ones; empty for others.
std::span<const std::string_view> strict_tool_arguments(std::string_view tool);
// A message's place: account (required), folder (INBOX when absent) and uid
// (required), read in that order; errors "account is required", "uid is
// required".
struct MessagePlace {
  std::string account;
  std::string folder;
  std::uint32_t uid = 0;
};
Result<MessagePlace, std::string> message_place(const Json& args);
// A uid list: one number, a comma-separated string, or an array of numbers
// and strings; errors "uids is required" and "uids: {value} is not a uid".
Result<std::vector<std::uint32_t>, std::string> uid_list_arg(const Json& args,
                                                             std::string_view name);

// The decoded inputs of each tool, with defaults applied.
struct ListAccountsArgs {};
struct SendEmailArgs {
  std::string account;
  std::vector<std::string> to, cc, bcc;
  std::string subject;
  std::optional<std::string> html, text, reply_to;
  std::vector<std::string> attachments;
  bool append_signature = true;
  bool dry_run = false;
};
struct ListMessagesArgs {
  std::string account;
  std::string folder;
  std::uint32_t limit = 20;
  bool unread_only = false;
};
struct ReadMessageArgs {
  std::string account;
  std::string folder;
  std::uint32_t uid = 0;
  std::uint32_t max_chars = 20000;
};
struct ListFoldersArgs {
  std::string account;
};
// A list of paths: a string or an array of strings; anything else is the
// error "attachments: {value} is not a path or an array of paths".
Result<std::vector<std::string>, std::string> attachment_list(const Json& args);
// The arguments of send_email (names not checked), for the tools that
// take the same message fields.
Result<SendEmailArgs, std::string> send_email_fields(const Json& args);

struct MoveToTrashArgs {
  std::string account;
  std::string folder;
  std::vector<std::uint32_t> uids;
  bool dry_run = false;
};
struct MoveMessageArgs {
  std::string account;
  std::string from;
  std::string to;
  std::vector<std::uint32_t> uids;
  bool dry_run = false;
};
struct MarkReadArgs {
  std::string account;
  std::string folder;
  std::vector<std::uint32_t> uids;
  bool seen = true;
};

struct SaveAttachmentArgs {
  std::string account;
  std::string folder;
  std::uint32_t uid = 0;
  AttachmentChoice choice;
  std::optional<std::string> directory;
};
struct ReadAttachmentArgs {
  std::string account;
  std::string folder;
  std::uint32_t uid = 0;
  AttachmentChoice choice;
  std::uint32_t max_chars = 20000;
};

using ToolArgs = std::variant<ListAccountsArgs, SendEmailArgs, ListMessagesArgs, ReadMessageArgs,
                              ListFoldersArgs, MoveToTrashArgs, MoveMessageArgs, MarkReadArgs,
                              SaveAttachmentArgs, ReadAttachmentArgs>;

// The attachment tools' arguments (tool_args_attachments.cpp).
Result<ToolArgs, std::string> decode_save_attachment(const Json& args);
Result<ToolArgs, std::string> decode_read_attachment(const Json& args);

// Selects the tool by exact name ("unknown tool: {name}" otherwise) and
// decodes its arguments in order; the first decoding error is returned.
Result<ToolArgs, std::string> decode_tool_args(std::string_view tool, const Json& args);

// The tool result for an operation's JSON value or error message.
Json tool_result(const Result<Json, std::string>& outcome);

}  // namespace vb
