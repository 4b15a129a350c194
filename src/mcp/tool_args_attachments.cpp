// Decoding the arguments of save_attachment and read_attachment. An index
// that is given but is not a whole number from 0 is an error rather than
// absent, since saving the wrong attachment is worse than saving none.
// save_attachment writes files, so like the other tools that change
// something it refuses unknown arguments and unrecognised flag values.
#include "common/text.h"
#include "mcp/tool_args.h"

namespace vb {
namespace {

// account, folder, uid and the attachment choice, shared by both tools.
struct Common {
  std::string account;
  std::string folder;
  std::uint32_t uid = 0;
  AttachmentChoice choice;
};

Result<Common, std::string> decode_common(const Json& args, bool allow_all) {
  bool all = false;
  if (allow_all) {
    auto named = check_argument_names(args, "save_attachment",
                                      strict_tool_arguments("save_attachment"));
    if (!named) return Err(named.error());
    auto flag = strict_flag_arg(args, "all", false);
    if (!flag) return Err(flag.error());
    all = *flag;
  }
  auto account = required_text(args, "account");
  if (!account) return Err(account.error());
  Common out;
  out.account = std::move(account.value());
  out.folder = optional_text(args, "folder").value_or("INBOX");
  auto uid = integer_arg(args, "uid");
  if (!uid) return Err(std::string("uid is required"));
  out.uid = *uid;
  auto index = integer_arg(args, "index");
  if (!index && args.is_object() && args.contains("index") && !args.at("index").is_null()) {
    return Err("index: " + render_compact(args.at("index")) +
               " is not an attachment index (0, 1, ... as read_message lists them)");
  }
  auto choice = attachment_choice(index, optional_text(args, "name"), all, allow_all, "");
  if (!choice) return Err(choice.error());
  out.choice = std::move(choice.value());
  return out;
}

}  // namespace

Result<ToolArgs, std::string> decode_save_attachment(const Json& args) {
  auto common = decode_common(args, true);
  if (!common) return Err(common.error());
  Common& c = common.value();
  return ToolArgs(SaveAttachmentArgs{std::move(c.account), std::move(c.folder), c.uid,
                                     std::move(c.choice), optional_text(args, "directory")});
}

Result<ToolArgs, std::string> decode_read_attachment(const Json& args) {
  auto common = decode_common(args, false);
  if (!common) return Err(common.error());
  Common& c = common.value();
  return ToolArgs(ReadAttachmentArgs{std::move(c.account), std::move(c.folder), c.uid,
                                     std::move(c.choice),
                                     integer_arg(args, "maxChars").value_or(20000)});
}

}  // namespace vb
