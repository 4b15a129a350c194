// Decoding the arguments of save_attachment and read_attachment. An index
// that is given but is not a whole number from 0 is an error rather than
// absent, since saving the wrong attachment is worse than saving none.
// save_attachment writes files, so like the other tools that change
// something it refuses unknown arguments and unrecognised flag values.
#include "common/text.h"
#include "mcp/tool_args.h"

namespace vb {
namespace {

// The message's place and the attachment choice, shared by both tools.
struct Common {
  MessagePlace place;
  AttachmentChoice choice;
};

Result<Common, std::string> decode_common(const Json& args, bool all, bool allow_all) {
  auto place = message_place(args);
  if (!place) return Err(std::move(place.error()));
  auto index = integer_arg(args, "index");
  if (!index && args.is_object() && args.contains("index") && !args.at("index").is_null()) {
    return Err("index: " + render_compact(args.at("index")) +
               " is not an attachment index (0, 1, ... as read_message lists them)");
  }
  auto choice = attachment_choice(index, optional_text(args, "name"), all, allow_all, "");
  if (!choice) return Err(choice.error());
  return Common{std::move(place.value()), std::move(choice.value())};
}

}  // namespace

Result<ToolArgs, std::string> decode_save_attachment(const Json& args) {
  auto named = check_argument_names(args, "save_attachment",
                                    strict_tool_arguments("save_attachment"));
  if (!named) return Err(named.error());
  auto all = strict_flag_arg(args, "all", false);
  if (!all) return Err(all.error());
  auto common = decode_common(args, *all, true);
  if (!common) return Err(common.error());
  MessagePlace& p = common->place;
  return ToolArgs(SaveAttachmentArgs{std::move(p.account), std::move(p.folder), p.uid,
                                     std::move(common->choice), optional_text(args, "directory")});
}

Result<ToolArgs, std::string> decode_read_attachment(const Json& args) {
  auto common = decode_common(args, false, false);
  if (!common) return Err(common.error());
  MessagePlace& p = common->place;
  return ToolArgs(ReadAttachmentArgs{std::move(p.account), std::move(p.folder), p.uid,
                                     std::move(common->choice),
                                     integer_arg(args, "maxChars").value_or(20000)});
}

}  // namespace vb
