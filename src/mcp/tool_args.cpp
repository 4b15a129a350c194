/*
 * Turns the untyped JSON arguments of a tool call into typed values, or into an error text for the
 * caller. decode_tool_args picks a decoder by tool name, and the decoder takes its fields one
 * after another and stops at the first error. The decoders here for tools that change mail first
 * refuse unknown argument names. Values are read in two ways: lenient getters treat an unusable
 * value like an absent one, so a default or a "required" error follows, while strict ones report
 * it. tool_result wraps the outcome of a call as the content sent back.
 */
#include "mcp/tool_args.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/text.h"
#include "mcp/conversation_args.h"
#include "mcp/search_args.h"

namespace vb {
namespace {

constexpr std::uint32_t kDefaultLimit = 20;
constexpr std::uint32_t kMaxLimit = 200;

// The arguments of the tools that change something, as the catalogue names them.
constexpr std::string_view kSendEmailArgs[] = {
    "account", "to",          "cc",          "bcc",         "subject", "html",
    "text",    "replyTo",     "attachments", "appendSignature", "dryRun"};
// A name missing from its list is refused before its value is looked at, so a decoder that starts
// reading a new argument needs the name added to the list as well.
constexpr std::string_view kMoveToTrashArgs[] = {"account", "uids", "folder", "dryRun"};
constexpr std::string_view kMoveMessageArgs[] = {"account", "uids", "from", "to", "dryRun"};
constexpr std::string_view kMarkReadArgs[] = {"account", "uids", "folder", "seen"};
constexpr std::string_view kSaveAttachmentArgs[] = {"account", "folder", "uid",      "index",
                                                    "name",    "all",    "directory"};

// Shows a refused value in an error text: strings go through quoted_form, anything else appears as
// compact JSON such as [1,2].
std::string shown_value(const Json& value) {
  return value.is_string() ? quoted_form(value.get_ref<const std::string&>())
                           : render_compact(value);
}

// Arguments that aren't an object count as having none. An argument that is present but null gives
// a pointer to that null, not nullptr, which is how strict_flag_arg can refuse it. The pointer
// leads into `args` and is valid only as long as that is.
const Json* find_arg(const Json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

// A JSON integer within 0..4294967295; floats never count, even whole ones.
std::optional<std::uint32_t> json_u32(const Json& value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The library keeps unsigned and signed integers apart, and is_number_integer is true for both,
  // so the unsigned case must be tested first. 4294967295 passes; 4294967296, -1 and 5.0 give
  // nothing.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= kMax) return static_cast<std::uint32_t>(n);
  } else if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= kMax) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

// Trimming lets both pieces of "5, 6" reach parse_u32 without spaces.
std::optional<std::uint32_t> text_u32(std::string_view text) { return parse_u32(trim(text)); }

std::string not_a_uid(std::string_view name, std::string_view value) {
  return std::string(name) + ": " + std::string(value) + " is not a uid";
}

// Empty pieces are skipped, so "5,,7," gives 5 and 7, and a blank text gives an empty list, not an
// error. One bad piece fails the whole list. Order and duplicates are kept.
Result<std::vector<std::uint32_t>, std::string> uids_from_text(std::string_view name,
                                                               std::string_view text) {
  std::vector<std::uint32_t> uids;
  for (std::string_view piece : split(text, ',')) {
    if (trim(piece).empty()) continue;
    auto uid = text_u32(piece);
    if (!uid) return Err(not_a_uid(name, quoted_form(piece)));
    uids.push_back(*uid);
  }
  return uids;
}

Result<std::vector<std::uint32_t>, std::string> uids_from_array(std::string_view name,
                                                                const Json& array) {
  std::vector<std::uint32_t> uids;
  for (const Json& element : array) {
    std::optional<std::uint32_t> uid;
    std::string shown;
    // A string element goes to text_u32 whole and is not split at commas. Floats, booleans, nulls
    // and nested values leave uid empty, which fails the whole list.
    if (element.is_string()) {
      const auto& text = element.get_ref<const std::string&>();
      uid = text_u32(text);
      shown = quoted_form(text);
    } else {
      if (element.is_number()) uid = json_u32(element);
      shown = render_compact(element);
    }
    if (!uid) return Err(not_a_uid(name, shown));
    uids.push_back(*uid);
  }
  return uids;
}

// Defaults the folder arguments share.
std::string folder_or_inbox(const Json& args, std::string_view name) {
  // A blank or non-string folder also gives INBOX, since optional_text reports both as absent.
  return optional_text(args, name).value_or("INBOX");
}

// Adds the name check that send_email_fields leaves to its callers. Names come first, so a
// misspelt argument is reported even when the account is missing too.
Result<ToolArgs, std::string> decode_send_email(const Json& args) {
  if (auto named = check_argument_names(args, "send_email", kSendEmailArgs); !named) {
    return Err(named.error());
  }
  auto fields = send_email_fields(args);
  if (!fields) return Err(std::move(fields.error()));
  return ToolArgs(std::move(fields.value()));
}

}  // namespace

Result<std::vector<std::string>, std::string> attachment_list(const Json& args) {
  const Json* value = find_arg(args, "attachments");
  bool usable = !value || value->is_string() || value->is_array();
  if (usable && value && value->is_array()) {
    // text_list silently drops elements that aren't strings, so they must be caught before it
    // runs; otherwise a message could go out without one of its files.
    for (const Json& element : *value) usable = usable && element.is_string();
  }
  // An absent value counts as usable, so value is never null in this branch and may be
  // dereferenced.
  if (!usable) {
    return Err("attachments: " + shown_value(*value) +
               " is not a path or an array of paths");
  }
  return text_list(args, "attachments");
}

// Only the account is required here. Empty recipient lists, an empty subject and missing bodies
// pass through to whoever takes the fields.
Result<SendEmailArgs, std::string> send_email_fields(const Json& args) {
  auto account = required_text(args, "account");
  if (!account) return Err(account.error());
  SendEmailArgs out;
  out.account = std::move(account.value());
  out.to = text_list(args, "to");
  out.cc = text_list(args, "cc");
  out.bcc = text_list(args, "bcc");
  out.subject = optional_text(args, "subject").value_or("");
  out.html = optional_text(args, "html");
  out.text = optional_text(args, "text");
  out.reply_to = optional_text(args, "replyTo");
  auto attachments = attachment_list(args);
  if (!attachments) return Err(attachments.error());
  out.attachments = std::move(attachments.value());
  auto append_signature = strict_flag_arg(args, "appendSignature", true);
  if (!append_signature) return Err(append_signature.error());
  out.append_signature = *append_signature;
  // Read strictly because false means a real send: a lenient read would turn "dryRun": "maybe"
  // into false.
  auto dry_run = strict_flag_arg(args, "dryRun", false);
  if (!dry_run) return Err(dry_run.error());
  out.dry_run = *dry_run;
  return out;
}

namespace {

Result<ToolArgs, std::string> decode_list_messages(const Json& args) {
  auto account = required_text(args, "account");
  if (!account) return Err(account.error());
  ListMessagesArgs out;
  out.account = std::move(account.value());
  out.folder = folder_or_inbox(args, "folder");
  std::uint32_t limit = integer_arg(args, "limit").value_or(kDefaultLimit);
  // An absent or unreadable limit has already become 20; this clamps the rest to 1..200, so 0
  // gives 1, 50 stays and 500 gives 200.
  out.limit = limit == 0 ? 1 : (limit > kMaxLimit ? kMaxLimit : limit);
  out.unread_only = flag_arg(args, "unreadOnly").value_or(false);
  return ToolArgs(std::move(out));
}

Result<ToolArgs, std::string> decode_read_message(const Json& args) {
  auto account = required_text(args, "account");
  if (!account) return Err(account.error());
  ReadMessageArgs out;
  out.account = std::move(account.value());
  out.folder = folder_or_inbox(args, "folder");
  auto uid = integer_arg(args, "uid");
  // integer_arg doesn't tell absent from unusable, so a uid of 1.5 gets this same message.
  if (!uid) return Err(std::string("uid is required"));
  out.uid = *uid;
  // Not clamped, unlike the limit of list_messages: 0 is passed on as 0.
  out.max_chars = integer_arg(args, "maxChars").value_or(20000);
  return ToolArgs(std::move(out));
}

Result<ToolArgs, std::string> decode_list_folders(const Json& args) {
  auto account = required_text(args, "account");
  if (!account) return Err(account.error());
  return ToolArgs(ListFoldersArgs{std::move(account.value())});
}

Result<ToolArgs, std::string> decode_move_to_trash(const Json& args) {
  if (auto named = check_argument_names(args, "move_to_trash", kMoveToTrashArgs); !named) {
    return Err(named.error());
  }
  auto account = required_text(args, "account");
  if (!account) return Err(account.error());
  MoveToTrashArgs out;
  out.account = std::move(account.value());
  out.folder = folder_or_inbox(args, "folder");
  auto uids = uid_list_arg(args, "uids");
  if (!uids) return Err(uids.error());
  out.uids = std::move(uids.value());
  // Checked even when everything else is in order, so an unreadable dryRun stops the call instead
  // of letting it move mail.
  auto dry_run = strict_flag_arg(args, "dryRun", false);
  if (!dry_run) return Err(dry_run.error());
  out.dry_run = *dry_run;
  return ToolArgs(std::move(out));
}

Result<ToolArgs, std::string> decode_move_message(const Json& args) {
  if (auto named = check_argument_names(args, "move_message", kMoveMessageArgs); !named) {
    return Err(named.error());
  }
  auto account = required_text(args, "account");
  if (!account) return Err(account.error());
  MoveMessageArgs out;
  out.account = std::move(account.value());
  out.from = folder_or_inbox(args, "from");
  // The source folder falls back to INBOX but the destination has no default: a blank or missing
  // `to` is an error, so mail is never moved to a guessed folder.
  auto to = required_text(args, "to");
  if (!to) return Err(to.error());
  out.to = std::move(to.value());
  auto uids = uid_list_arg(args, "uids");
  if (!uids) return Err(uids.error());
  out.uids = std::move(uids.value());
  auto dry_run = strict_flag_arg(args, "dryRun", false);
  if (!dry_run) return Err(dry_run.error());
  out.dry_run = *dry_run;
  return ToolArgs(std::move(out));
}

Result<ToolArgs, std::string> decode_mark_read(const Json& args) {
  if (auto named = check_argument_names(args, "mark_read", kMarkReadArgs); !named) {
    return Err(named.error());
  }
  auto account = required_text(args, "account");
  if (!account) return Err(account.error());
  MarkReadArgs out;
  out.account = std::move(account.value());
  out.folder = folder_or_inbox(args, "folder");
  auto uids = uid_list_arg(args, "uids");
  if (!uids) return Err(uids.error());
  out.uids = std::move(uids.value());
  // An absent `seen` means mark as read. An unreadable one is refused, since taking the default
  // could do the opposite of what was asked.
  auto seen = strict_flag_arg(args, "seen", true);
  if (!seen) return Err(seen.error());
  out.seen = *seen;
  return ToolArgs(std::move(out));
}

}  // namespace

// Numbers and other types are not converted: "subject": 5 counts as absent, just like a blank
// string. The result is a trimmed copy, independent of `args`.
std::optional<std::string> optional_text(const Json& args, std::string_view name) {
  const Json* value = find_arg(args, name);
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view text = trim(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

Result<std::string, std::string> required_text(const Json& args, std::string_view name) {
  auto text = optional_text(args, name);
  if (!text) return Err(std::string(name) + " is required");
  return std::move(*text);
}

// The account is checked before the uid, so a call lacking both is told about the account. The uid
// is filled in last, once it is known to be usable.
Result<MessagePlace, std::string> message_place(const Json& args) {
  auto account = required_text(args, "account");
  if (!account) return Err(std::move(account.error()));
  MessagePlace place{std::move(account.value()), optional_text(args, "folder").value_or("INBOX")};
  auto uid = integer_arg(args, "uid");
  if (!uid) return Err(std::string("uid is required"));
  place.uid = *uid;
  return place;
}

// Only a plain string is split at commas; array elements stay whole. So "a,b" gives two items and
// ["a,b"] gives one, which makes the array the form for entries that contain a comma. Blank pieces
// and elements that aren't strings are dropped without an error.
std::vector<std::string> text_list(const Json& args, std::string_view name) {
  std::vector<std::string> items;
  const Json* value = find_arg(args, name);
  if (!value) return items;
  auto keep = [&items](std::string_view piece) {
    piece = trim(piece);
    if (!piece.empty()) items.emplace_back(piece);
  };
  if (value->is_string()) {
    for (std::string_view piece : split(value->get_ref<const std::string&>(), ',')) keep(piece);
  } else if (value->is_array()) {
    for (const Json& element : *value) {
      if (element.is_string()) keep(element.get_ref<const std::string&>());
    }
  }
  return items;
}

// Absent, negative, fractional and unreadable values all come back empty, so the caller decides
// between a default and an error.
std::optional<std::uint32_t> integer_arg(const Json& args, std::string_view name) {
  const Json* value = find_arg(args, name);
  if (!value) return std::nullopt;
  if (value->is_string()) return text_u32(value->get_ref<const std::string&>());
  return json_u32(*value);
}

// Words are trimmed and compared in lower case, so " YES " is true. The text "1" is a flag but the
// number 1 is not.
std::optional<bool> flag_arg(const Json& args, std::string_view name) {
  const Json* value = find_arg(args, name);
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (!value->is_string()) return std::nullopt;
  std::string word = to_lower_unicode(trim(value->get_ref<const std::string&>()));
  if (word == "true" || word == "yes" || word == "1") return true;
  if (word == "false" || word == "no" || word == "0") return false;
  return std::nullopt;
}

Result<bool, std::string> strict_flag_arg(const Json& args, std::string_view name, bool fallback) {
  const Json* value = find_arg(args, name);
  // Presence is tested first because flag_arg is empty both for an absent and for an unreadable
  // value. Only a missing key gives the fallback; an explicit null is refused.
  if (!value) return fallback;
  if (auto flag = flag_arg(args, name)) return *flag;
  return Err(std::string(name) + ": " + shown_value(*value) +
             " is not a recognised value; accepted values: true, false, \"true\", \"false\", "
             "\"yes\", \"no\", \"1\", \"0\"");
}

// Names must match exactly, case included, so "dryrun" is refused where "dryRun" is known. Only
// the first unknown name is reported. Arguments that aren't an object pass, as they hold no names
// to check.
Result<void, std::string> check_argument_names(const Json& args, std::string_view tool,
                                               std::span<const std::string_view> known) {
  if (!args.is_object()) return {};
  for (const auto& [name, value] : args.items()) {
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    std::string list;
    for (std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
    return Err("unknown argument " + quoted_form(name) + " for " + std::string(tool) +
               " (did you mean " + std::string(closest_name(name, known)) +
               "?); known arguments: " + list);
  }
  return {};
}

// Hands out the same arrays the decoders here check against, so the two can't drift apart; they
// have static storage, so those spans stay valid. An empty span means no strict list for that
// tool, as for list_messages, not that it takes no arguments. Test for it before calling
// check_argument_names, which would refuse every argument against an empty list.
std::span<const std::string_view> strict_tool_arguments(std::string_view tool) {
  if (tool == "send_email") return kSendEmailArgs;
  if (tool == "move_to_trash") return kMoveToTrashArgs;
  if (tool == "move_message") return kMoveMessageArgs;
  if (tool == "mark_read") return kMarkReadArgs;
  if (tool == "reply_email") return reply_argument_names();
  if (tool == "forward_email") return forward_argument_names();
  if (tool == "save_draft") return draft_argument_names();
  if (tool == "search_messages") return search_argument_names();
  if (tool == "save_attachment") return kSaveAttachmentArgs;
  return {};
}

// Accepts 5, "5, 6" and [5, "6"] alike. A missing value, null, boolean or object gives "is
// required", but an empty array or blank text succeeds with no uids, so callers must cope with an
// empty list.
Result<std::vector<std::uint32_t>, std::string> uid_list_arg(const Json& args,
                                                             std::string_view name) {
  const Json* value = find_arg(args, name);
  if (value && value->is_number()) {
    auto uid = json_u32(*value);
    if (!uid) return Err(not_a_uid(name, render_compact(*value)));
    return std::vector<std::uint32_t>{*uid};
  }
  if (value && value->is_string()) return uids_from_text(name, value->get_ref<const std::string&>());
  if (value && value->is_array()) return uids_from_array(name, *value);
  return Err(std::string(name) + " is required");
}

// Tool names are compared exactly. list_accounts succeeds whatever arguments come with it, as they
// are never looked at.
Result<ToolArgs, std::string> decode_tool_args(std::string_view tool, const Json& args) {
  if (tool == "list_accounts") return ToolArgs(ListAccountsArgs{});
  if (tool == "send_email") return decode_send_email(args);
  if (tool == "list_messages") return decode_list_messages(args);
  if (tool == "read_message") return decode_read_message(args);
  if (tool == "list_folders") return decode_list_folders(args);
  if (tool == "move_to_trash") return decode_move_to_trash(args);
  if (tool == "move_message") return decode_move_message(args);
  if (tool == "mark_read") return decode_mark_read(args);
  if (tool == "save_attachment") return decode_save_attachment(args);
  if (tool == "read_attachment") return decode_read_attachment(args);
  return Err("unknown tool: " + std::string(tool));
}

// A failed operation still gives an ordinary result: the error text takes the place of the data
// and isError is true. On success the text is the outcome as indented JSON.
Json tool_result(const Result<Json, std::string>& outcome) {
  std::string text = outcome ? render_pretty(outcome.value()) : outcome.error();
  // Json::array is spelt out so that content is an array even with one block; plain braces around
  // a single Json value can be taken as a copy of that value. The inner braces hold name and value
  // pairs and so make an object.
  Json content = Json::array({Json{{"type", "text"}, {"text", std::move(text)}}});
  return Json{{"content", std::move(content)}, {"isError", !outcome.ok()}};
}

}  // namespace vb
