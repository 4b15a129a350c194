// Decoding of the conversation tools' arguments into the requests of the
// conversation operations, with the rules of tool_args.h: every tool that
// sends or stores refuses unknown argument names and unrecognised flag
// values. Pure functions over JSON values; safe from any thread.
#pragma once

#include <span>
#include <string_view>

#include "actions/conversation.h"
#include "actions/draft.h"
#include "actions/send.h"
#include "common/error.h"
#include "common/json.h"
#include "mcp/tool_args.h"

namespace vb {

// The send request of send_email's decoded arguments.
SendRequest send_request_of(SendEmailArgs args);

// account, folder (default INBOX), uid ("uid is required"), all, html,
// text, attachments, appendSignature, dryRun.
Result<ReplyRequest, std::string> decode_reply_args(const Json& args);

// account, folder, uid, to, cc, bcc, html, text, attachments,
// appendSignature, dryRun.
Result<ForwardRequest, std::string> decode_forward_args(const Json& args);

// The fields of send_email (subject and to may be missing), then folder
// (default INBOX) and replyToUid.
Result<DraftRequest, std::string> decode_draft_args(const Json& args);

// account, folder (default INBOX), uid ("uid is required"); a read, so
// unknown arguments are ignored.
struct ThreadArgs {
  std::string account;
  std::string folder;
  std::uint32_t uid = 0;
};
Result<ThreadArgs, std::string> decode_thread_args(const Json& args);

// The argument names each tool that changes something accepts.
std::span<const std::string_view> reply_argument_names();
std::span<const std::string_view> forward_argument_names();
std::span<const std::string_view> draft_argument_names();

}  // namespace vb
