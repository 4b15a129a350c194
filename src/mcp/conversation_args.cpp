/*
 * Turns the JSON arguments of the reply, forward, draft and thread tools into typed requests. Each
 * decoder stops at the first problem and returns its message, so the order of the steps decides
 * which error a client sees. The three tools that send or store check the argument names before
 * reading a value, and reply and forward share decode_body for the message itself. Nothing is sent
 * or stored here.
 */
#include "mcp/conversation_args.h"

#include <utility>

#include "mcp/tool_args.h"

namespace vb {
namespace {

// The same list serves the name check in decode_reply_args and the public reply_argument_names. A
// new argument must be added here as well as decoded, or calls that use it are refused.
constexpr std::string_view kReplyArgs[] = {"account", "folder",      "uid",
                                           "all",     "html",        "text",
                                           "attachments", "appendSignature", "dryRun"};
constexpr std::string_view kForwardArgs[] = {"account", "folder", "uid",         "to",
                                             "cc",      "bcc",    "html",        "text",
                                             "attachments", "appendSignature", "dryRun"};
constexpr std::string_view kDraftArgs[] = {
    "account", "to",          "cc",          "bcc",             "subject", "html",  "text",
    "replyTo", "attachments", "appendSignature", "dryRun",      "folder",  "replyToUid"};

// html, text, attachments, appendSignature and dryRun, shared by both tools.
template <class Request>
Result<void, std::string> decode_body(const Json& args, Request& out) {
  // Fields are written to out as they are decoded, so out is partly filled when an error is
  // returned; the callers then drop it.
  out.html = optional_text(args, "html");
  out.text = optional_text(args, "text");
  auto attachments = attachment_list(args);
  if (!attachments) return Err(std::move(attachments.error()));
  out.attachments = std::move(attachments.value());
  // The defaults differ: without these arguments a signature is appended and the call is not a dry
  // run.
  auto append_signature = strict_flag_arg(args, "appendSignature", true);
  if (!append_signature) return Err(std::move(append_signature.error()));
  out.append_signature = *append_signature;
  auto dry_run = strict_flag_arg(args, "dryRun", false);
  if (!dry_run) return Err(std::move(dry_run.error()));
  out.dry_run = *dry_run;
  return {};
}

}  // namespace

// Takes the decoded arguments by value so that strings and lists can be moved into the request
// instead of copied. decode_draft_args uses it too, which keeps a draft's message fields the same
// as those of a sent one.
SendRequest send_request_of(SendEmailArgs a) {
  SendRequest r;
  r.account = std::move(a.account);
  r.to = std::move(a.to);
  r.cc = std::move(a.cc);
  r.bcc = std::move(a.bcc);
  r.subject = std::move(a.subject);
  r.html = std::move(a.html);
  r.text = std::move(a.text);
  r.reply_to = std::move(a.reply_to);
  r.attachments = std::move(a.attachments);
  r.append_signature = a.append_signature;
  r.dry_run = a.dry_run;
  return r;
}

Result<ReplyRequest, std::string> decode_reply_args(const Json& args) {
  // This comes first so that a misspelt option cannot fall back to its default: {"dry_run":true}
  // is refused here instead of sending a real reply.
  if (auto named = check_argument_names(args, "reply_email", kReplyArgs); !named) {
    return Err(std::move(named.error()));
  }
  auto place = message_place(args);
  if (!place) return Err(std::move(place.error()));
  ReplyRequest out;
  out.account = std::move(place->account);
  out.folder = std::move(place->folder);
  out.uid = place->uid;
  auto all = strict_flag_arg(args, "all", false);
  if (!all) return Err(std::move(all.error()));
  out.all = *all;
  if (auto body = decode_body(args, out); !body) return Err(std::move(body.error()));
  return out;
}

Result<ForwardRequest, std::string> decode_forward_args(const Json& args) {
  if (auto named = check_argument_names(args, "forward_email", kForwardArgs); !named) {
    return Err(std::move(named.error()));
  }
  auto place = message_place(args);
  if (!place) return Err(std::move(place.error()));
  ForwardRequest out;
  out.account = std::move(place->account);
  out.folder = std::move(place->folder);
  out.uid = place->uid;
  out.to = text_list(args, "to");
  out.cc = text_list(args, "cc");
  out.bcc = text_list(args, "bcc");
  if (auto body = decode_body(args, out); !body) return Err(std::move(body.error()));
  return out;
}

Result<DraftRequest, std::string> decode_draft_args(const Json& args) {
  if (auto named = check_argument_names(args, "save_draft", kDraftArgs); !named) {
    return Err(std::move(named.error()));
  }
  auto fields = send_email_fields(args);
  if (!fields) return Err(std::move(fields.error()));
  DraftRequest out;
  out.message = send_request_of(std::move(fields.value()));
  out.folder = optional_text(args, "folder").value_or("INBOX");
  // Object lookup applies only to objects, so other values skip this step.
  if (args.is_object()) {
    if (auto uid = args.find("replyToUid"); uid != args.end()) {
      out.reply_uid = integer_arg(args, "replyToUid");
      // A replyToUid that is present but not decodable is an error, whereas an absent one leaves
      // reply_uid empty. Otherwise the draft would be stored without the link to its message that
      // the client asked for.
      if (!out.reply_uid) return Err("replyToUid: " + render_compact(*uid) + " is not a uid");
    }
  }
  return out;
}

Result<ThreadArgs, std::string> decode_thread_args(const Json& args) {
  // No name check comes first, unlike in the decoders above: this tool only reads, so a stray
  // argument changes nothing.
  auto place = message_place(args);
  if (!place) return Err(std::move(place.error()));
  return ThreadArgs{std::move(place->account), std::move(place->folder), place->uid};
}

std::span<const std::string_view> reply_argument_names() { return kReplyArgs; }
std::span<const std::string_view> draft_argument_names() { return kDraftArgs; }
std::span<const std::string_view> forward_argument_names() { return kForwardArgs; }

}  // namespace vb
