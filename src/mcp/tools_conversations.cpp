// The tools that carry on a conversation: reply, forward, drafts, threads.
#include <utility>

#include "actions/conversation.h"
#include "actions/draft.h"
#include "actions/thread.h"
#include "mcp/conversation_args.h"
#include "mcp/schema.h"
#include "mcp/tool_def.h"

namespace vb {

// Builds the definitions of four tools that work from existing messages or prepare new ones:
// replying, forwarding, storing a draft and listing a thread. Each factory fills a ToolDef with
// its texts, argument list, hints and output schema, plus a run coroutine that tool_table() stores
// and call_tool later awaits. Run decodes the JSON first and returns a decoding error before any
// mail work starts; otherwise it moves the decoded values into the matching action. Reply and
// forward describe their results by extending the schema of send_email, which is why that factory
// is declared here. The argument constants keep wording shared between tools in one place.
ToolDef send_email_tool();  // tools_send.cpp

namespace {

using namespace schema;

// A result schema of send_email with further members.
Json send_result_with(std::initializer_list<Field> extra) {
  // Calls the factory itself and not find_tool(): this code runs while the static table in
  // tool_table() is being initialised, and entering that initialisation again would be undefined
  // behaviour. The schema is a copy, so the additions below do not reach send_email's own
  // definition.
  Json out = send_email_tool().output_schema;
  // Only properties is written. A name that already exists is replaced, and everything else in the
  // schema, such as a list of required members, stays as send_email set it, so the additions are
  // described but not made mandatory.
  for (const Field& f : extra) out["properties"][f.name] = f.schema;
  return out;
}

// A send cannot be called back, and every call sends again.
constexpr ToolHints kSends{false, true, false, true};

// Used by reply, forward and draft, so a change of wording here shows in all three. The fields are
// name, type, array element type and description, with nullptr where the argument is not an array.
const ToolArg kAccount{"account", "string", nullptr,
                       "Sending identity: e-mail address or numeric account id from list_accounts."};
// For reply and forward, where a uid is mandatory. A uid means something only within its folder,
// so the two arguments have to be read together. save_draft words its own folder argument, because
// there it matters only with replyToUid.
const ToolArg kFolder{"folder", "string", nullptr, "Folder the uid belongs to. Default INBOX."};
// Here the third field is filled in: the argument is an array and its elements are strings.
const ToolArg kAttachments{"attachments", "array", "string", "Absolute paths of files to attach."};
const ToolArg kSignature{"appendSignature", "boolean", nullptr,
                         "Append the account's saved signature to the HTML body. Default true."};
// save_draft has its own dryRun text, since what it holds back is storing and not sending.
const ToolArg kDryRun{"dryRun", "boolean", nullptr,
                      "Render the message and stop, without sending. Default false."};

}  // namespace

// The recipients come from the original message, so this tool has no to, cc or bcc; the all flag
// only widens the choice from the sender to everyone on it.
ToolDef reply_email_tool() {
  ToolDef t;
  t.name = "reply_email";
  t.title = "Reply to e-mail";
  t.description =
      "Reply to one message, found by folder and uid (from list_messages), as its sender asked "
      "(Reply-To, else From) or, with all, to everyone on it except this account. The new text "
      "goes above a quote of the original; the reply threads (In-Reply-To, References), goes out "
      "through the same Resend/SMTP path as send_email, is copied to Sent and recorded, and the "
      "original is marked answered. Set dryRun to true to see the reply without sending it.";
  t.arguments = {
      kAccount,
      kFolder,
      {"uid", "integer", nullptr, "Uid of the message answered."},
      {"all", "boolean", nullptr, "Reply to all: also the original's To and Cc. Default false."},
      {"html", "string", nullptr, "HTML text of the reply. The signature is appended to it."},
      {"text", "string", nullptr, "Plain text of the reply. Derived from html when omitted."},
      kAttachments,
      kSignature,
      kDryRun,
  };
  // Neither html nor text is listed: text can be derived from html, so no single body argument is
  // mandatory at this level.
  t.required = {"account", "uid"};
  t.hints = kSends;
  // Three members on top of a send result: the two threading headers, and whether the original got
  // its answered flag. The flag has its own member because setting it is a separate step from
  // sending. inReplyTo may be null, while references is an array that can simply be empty.
  t.output_schema = send_result_with({{"inReplyTo", nullable(string())},
                                      {"references", array_of(string())},
                                      {"markedAnswered", boolean()}});
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    // The decoder returns either a complete request or an error. The request is moved on whole, so
    // a new reply argument needs changes in the list above and in the decoder, but not in this
    // lambda.
    auto request = decode_reply_args(arguments);
    if (!request) co_return Err(std::move(request.error()));
    co_return co_await reply_email(context, std::move(request.value()));
  };
  return t;
}

// Unlike a reply, a forward has no recipients of its own to fall back on, and html and text are a
// note above the original, which travels as an attachment.
ToolDef forward_email_tool() {
  ToolDef t;
  t.name = "forward_email";
  t.title = "Forward e-mail";
  t.description =
      "Forward one message, found by folder and uid (from list_messages), to new recipients: "
      "the original is attached whole, its own attachments untouched, below an optional note. "
      "Goes out through the same Resend/SMTP path as send_email, is copied to Sent and recorded; "
      "the original gets the $Forwarded keyword where the server keeps keywords. Set dryRun to "
      "true to see the message without sending it.";
  t.arguments = {
      kAccount,
      kFolder,
      {"uid", "integer", nullptr, "Uid of the message forwarded."},
      {"to", "array", "string", "Recipient addresses."},
      {"cc", "array", "string"},
      {"bcc", "array", "string"},
      {"html", "string", nullptr, "HTML note above the forwarded message."},
      {"text", "string", nullptr, "Plain-text note above the forwarded message."},
      kAttachments,
      kSignature,
      kDryRun,
  };
  // The to argument is mandatory here and not in reply_email, as the original message cannot
  // supply it.
  t.required = {"account", "uid", "to"};
  t.hints = kSends;
  // The nested forwarded object has its own list of mandatory members, folder and uid, which
  // identify the original. Its subject, messageId and size may be absent, and messageId may also
  // be null.
  t.output_schema = send_result_with({{"forwarded", object({{"folder", string()},
                                                            {"uid", integer()},
                                                            {"subject", string()},
                                                            {"messageId", nullable(string())},
                                                            {"size", integer()}},
                                                           {"folder", "uid"})},
                                      {"markedForwarded", boolean()}});
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    auto request = decode_forward_args(arguments);
    if (!request) co_return Err(std::move(request.error()));
    co_return co_await forward_email(context, std::move(request.value()));
  };
  return t;
}

// Covers both a fresh message and a reply draft; the presence of replyToUid decides which. Nothing
// is sent in either case, so it does not use kSends.
ToolDef save_draft_tool() {
  ToolDef t;
  t.name = "save_draft";
  t.title = "Save draft";
  t.description =
      "Compose a message as send_email does and store it in the account's Drafts folder "
      "(flagged as a draft) without sending anything, for the user to review and send from "
      "their mail client. With replyToUid (and folder) it is a reply draft to that message: it "
      "carries In-Reply-To and References, and takes the reply subject and sender when those are "
      "not given. Returns the folder and uid of the stored draft.";
  // Two similar names differ in kind: replyTo is a string, while replyToUid is the integer uid
  // that turns the draft into a reply. The folder argument belongs to replyToUid and does not
  // choose where the draft is stored.
  t.arguments = {
      kAccount,
      {"to", "array", "string", "Recipient addresses. May be left for later."},
      {"cc", "array", "string"},
      {"bcc", "array", "string"},
      {"subject", "string"},
      {"html", "string", nullptr, "HTML body. The signature is appended to it."},
      {"text", "string", nullptr, "Plain-text body. Derived from html when omitted."},
      {"replyTo", "string"},
      kAttachments,
      kSignature,
      {"dryRun", "boolean", nullptr, "Show the draft and where it would go, store nothing."},
      {"folder", "string", nullptr, "Folder of the message replied to. Default INBOX."},
      {"replyToUid", "integer", nullptr, "Uid of the message this draft replies to."},
  };
  // A draft may be incomplete, so recipients, subject and body are all optional, and the account
  // alone is enough.
  t.required = {"account"};
  // Adds a draft each time and touches nothing that exists.
  t.hints = ToolHints{false, false, false, true};
  // The folder in the result is where the draft is stored, not the folder passed in, which holds
  // the message replied to. With dryRun nothing is stored and there is no uid to report, so uid is
  // nullable and saved tells the two outcomes apart.
  t.output_schema = object({{"account", string()},
                            {"folder", string()},
                            {"saved", boolean()},
                            {"dryRun", boolean()},
                            {"uid", nullable(integer())},
                            {"internetMessageId", string()},
                            {"from", string()},
                            {"to", array_of(string())},
                            {"cc", array_of(string())},
                            {"bcc", array_of(string())},
                            {"subject", string()},
                            {"inReplyTo", nullable(string())},
                            {"references", array_of(string())}},
                           {"account", "folder", "saved"});
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    auto request = decode_draft_args(arguments);
    if (!request) co_return Err(std::move(request.error()));
    co_return co_await save_draft(context, std::move(request.value()));
  };
  return t;
}

// Starts from any message of the conversation, not necessarily the first, and only reads.
ToolDef get_thread_tool() {
  ToolDef t;
  t.name = "get_thread";
  t.title = "Get conversation";
  t.description =
      "The conversation a message belongs to, oldest first: the messages it answers and those "
      "that answer it, found by their Message-ID, In-Reply-To and References in its folder and "
      "in the Sent folder. Each entry is a message summary (as list_messages gives) with its "
      "folder; use read_message with that folder and uid to read one.";
  t.arguments = {
      {"account", "string"},
      {"folder", "string", nullptr, "Folder the uid belongs to. Default INBOX."},
      {"uid", "integer", nullptr, "Uid of any message of the conversation."},
  };
  t.required = {"account", "uid"};
  t.hints = kReadsMail;
  // The outer folder and uid identify the message asked about; each entry has its own pair because
  // the conversation can span that folder and Sent, and the same uid can occur in both. The
  // messageId is not nullable here, as it is in read_message. The date is an integer, while
  // read_message gives it as a string.
  t.output_schema = record({
      {"account", string()},
      {"folder", string()},
      {"uid", integer()},
      {"count", integer()},
      {"messages", array_of(record({
                       {"folder", string()},
                       {"uid", integer()},
                       {"date", nullable(integer())},
                       {"from", nullable(string())},
                       {"to", array_of(string())},
                       {"subject", nullable(string())},
                       {"messageId", string()},
                       {"unread", boolean()},
                       {"hasAttachments", boolean()},
                       {"snippet", nullable(string())},
                   }))},
  });
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    // Decoded by its own function like the other three tools here, but the result is taken apart
    // into account, folder and uid because get_thread takes them separately.
    auto a = decode_thread_args(arguments);
    if (!a) co_return Err(std::move(a.error()));
    co_return co_await get_thread(context, std::move(a->account), std::move(a->folder), a->uid);
  };
  return t;
}

}  // namespace vb
