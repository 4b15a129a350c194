/*
 * Composes a message, optionally as a reply, and appends it to the account's drafts folder over
 * IMAP. save_draft takes its steps in order: account and settings, the original if one is
 * answered, composing, the folder lookup, then the append. A step that fails ends the call with
 * its error text, and the append comes last, so an earlier failure stores nothing. A dry run takes
 * the same path up to the folder lookup and then returns the composed bodies.
 */
#include "actions/draft.h"

#include <utility>

#include "actions/compose.h"
#include "actions/conversation.h"
#include "actions/conversation_rules.h"
#include "common/text.h"
#include "imap/conversation_ops.h"
#include "imap/folders.h"
#include "imap/pool.h"
#include "imap/settings.h"
#include "smtp/mime.h"
#include "store/accounts.h"
#include "store/credentials.h"

namespace vb {
namespace {

constexpr std::string_view kDraftNames[] = {"drafts", "draft"};

// Fills what a reply draft leaves open from the message it answers: the
// subject and, with no recipient given, the sender.
void default_from_original(SendRequest& request, const OriginalMessage& original,
                           const Account& account) {
  // A subject of blanks counts as missing; any other is kept as given.
  if (trim(request.subject).empty()) request.subject = reply_subject(original.subject);
  // One recipient in any of the three lists is enough to keep the sender out, so a draft with just
  // a bcc stays that way.
  if (request.to.empty() && request.cc.empty() && request.bcc.empty()) {
    request.to = reply_recipients(original, own_addresses(account), false).to;
  }
}

Task<Result<std::string, std::string>> drafts_folder(BridgeContext& context, const Account& account,
                                                     const ImapSettings& settings) {
  SessionOperation<std::vector<FolderInfo>> list = [](ImapSession& session) {
    return list_mailboxes(session);
  };
  auto folders = co_await run_on_session(settings, std::move(list));
  if (!folders) co_return Err(folders.error().text());
  auto recorded = special_use_folder(context.store, account.id, "drafts");
  auto found = find_special_folder(folders.value(), "Drafts", recorded, kDraftNames);
  if (!found) {
    // The error lists the folders that do exist, so the caller can see what the account offers.
    co_return Err("no Drafts folder found for " + account.email +
                  ". Folders: " + folder_list_text(folders.value()));
  }
  co_return std::move(*found);
}

Json draft_json(const OutgoingMessage& message, const Account& account, const std::string& folder) {
  return Json{{"account", account.email},
              {"folder", folder},
              {"from", message.from},
              {"to", message.to},
              {"cc", message.cc},
              {"bcc", message.bcc},
              {"subject", message.subject},
              {"inReplyTo", json_or_null(message.in_reply_to)},
              {"references", message.references}};
}

}  // namespace

// The request is taken by value because a coroutine may outlive its caller's temporaries; the
// context is a reference and must live until the task ends.
Task<OpResult> save_draft(BridgeContext& context, DraftRequest request) {
  auto account = select_account(context.store, request.message.account);
  if (!account) co_return Err(std::move(account.error()));
  AccountCredentials credentials = resolve_credentials(account.value());
  // Moves the message out of the request; from here on only reply_uid and folder are read from it.
  SendRequest send = flatten_request(std::move(request.message));
  if (auto failure = check_recipient_addresses(send, context.max_recipients)) {
    co_return Err(*failure);
  }
  auto settings = imap_settings_for(account.value(), credentials, context.timeout);
  if (!settings) co_return Err(std::move(settings.error()));

  std::optional<OriginalMessage> original;
  if (request.reply_uid) {
    auto fetched = co_await fetch_original(settings.value(), request.folder, *request.reply_uid);
    if (!fetched) co_return Err(std::move(fetched.error()));
    original = std::move(fetched->original);
    // Must run before compose, which builds the message from these fields.
    default_from_original(send, *original, account.value());
  }
  auto message = compose(send, account.value(), context.database);
  if (!message) co_return Err(message.error());
  if (original) {
    // Sets the two threading headers alone; the original's text is not quoted in the draft.
    message->in_reply_to = reply_in_reply_to(*original);
    message->references = reply_references(*original);
  }
  // Also looked up for a dry run, which thus names the real folder and fails if there is none.
  auto folder = co_await drafts_folder(context, account.value(), settings.value());
  if (!folder) co_return Err(std::move(folder.error()));

  Json result = draft_json(*message, account.value(), folder.value());
  if (send.dry_run) {
    result["dryRun"] = true;
    result["saved"] = false;
    result["html"] = json_or_null(message->html);
    result["text"] = json_or_null(message->text);
    co_return result;
  }
  auto bytes = build_mime(*message);
  if (!bytes) co_return Err(bytes.error().text());
  // The last point where a cancelled call leaves the mailbox untouched.
  if (call_cancelled(context)) co_return Err(std::string(kCancelledText));
  const std::string id = message->message_id;
  const std::string target = folder.value();
  std::string mime = std::move(bytes.value());
  // Captures copies, so the operation does not depend on the locals of this function.
  SessionOperation<std::optional<std::uint32_t>> append =
      [target, mime, id](ImapSession& session) {
        return append_and_locate(session, target, mime, {"\\Draft", "\\Seen"}, id);
      };
  auto stored = co_await run_on_session(settings.value(), std::move(append));
  if (!stored) co_return Err(stored.error().text());
  result["saved"] = true;
  // Null when the append succeeded without yielding a uid; the draft still counts as saved.
  result["uid"] = json_or_null(stored.value());
  result["internetMessageId"] = id;
  co_return result;
}

}  // namespace vb
