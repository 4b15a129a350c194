#include "actions/conversation.h"

#include <utility>

#include "actions/compose.h"
#include "actions/conversation_rules.h"
#include "actions/send.h"
#include "imap/conversation_ops.h"
#include "imap/pool.h"
#include "imap/settings.h"
#include "parser/message.h"
#include "smtp/address.h"
#include "store/accounts.h"
#include "store/credentials.h"

namespace vb {
namespace {

// What answering or forwarding has in hand before it composes: the
// account, its secrets, its IMAP settings and the original message.
struct Prepared {
  Account account;
  AccountCredentials credentials;
  ImapSettings settings;
  FetchedOriginal fetched;
};

// The checks in order: account, IMAP password, then the original fetched
// and parsed.
Task<Result<Prepared, std::string>> prepare(BridgeContext& context, std::string selector,
                                            std::string folder, std::uint32_t uid) {
  auto account = select_account(context.store, selector);
  if (!account) co_return Err(std::move(account.error()));
  AccountCredentials credentials = resolve_credentials(account.value());
  auto settings = imap_settings_for(account.value(), credentials, context.timeout);
  if (!settings) co_return Err(std::move(settings.error()));
  auto fetched = co_await fetch_original(settings.value(), std::move(folder), uid);
  if (!fetched) co_return Err(std::move(fetched.error()));
  co_return Prepared{std::move(account.value()), std::move(credentials),
                     std::move(settings.value()), std::move(fetched.value())};
}

// Adds a flag to the original; false when the server refused or could not
// be reached (the message has gone out either way).
Task<bool> flag_original(const ImapSettings& settings, std::string folder, std::uint32_t uid,
                         std::string flag) {
  SessionOperation<void> store = [folder, uid, flag](ImapSession& session) {
    return store_flags(session, folder, {uid}, {flag}, FlagChange::Add);
  };
  auto stored = co_await run_on_session(settings, std::move(store));
  co_return stored.ok();
}

// Adds a keyword to the original where the folder keeps keywords; false
// when it does not, or on any failure.
Task<bool> mark_original(const ImapSettings& settings, std::string folder, std::uint32_t uid,
                         std::string keyword) {
  SessionOperation<bool> store = [folder, uid, keyword](ImapSession& session) {
    return add_flag_if_permitted(session, folder, uid, keyword);
  };
  auto stored = co_await run_on_session(settings, std::move(store));
  co_return stored.ok() && stored.value();
}

Json forwarded_json(const ForwardRequest& request, const Prepared& p) {
  return Json{{"folder", request.folder},
              {"uid", request.uid},
              {"subject", p.fetched.original.subject},
              {"messageId", json_or_null(p.fetched.original.message_id)},
              {"size", p.fetched.raw.size()}};
}

}  // namespace

Task<Result<FetchedOriginal, std::string>> fetch_original(const ImapSettings& settings,
                                                         std::string folder, std::uint32_t uid) {
  SessionOperation<std::string> fetch = [folder, uid](ImapSession& session) {
    return fetch_message(session, folder, uid);
  };
  auto raw = co_await run_on_session(settings, std::move(fetch));
  if (!raw) co_return Err(raw.error().text());
  auto original = read_original(raw.value());
  if (!original) co_return Err(original.error().text());
  co_return FetchedOriginal{std::move(raw.value()), std::move(original.value())};
}

std::vector<std::string> own_addresses(const Account& account) {
  std::vector<std::string> own{account.email};
  if (account.resend_from_address) {
    if (auto sender = parse_mailbox(*account.resend_from_address)) own.push_back(sender->address);
  }
  return own;
}

Task<OpResult> reply_email(BridgeContext& context, ReplyRequest request) {
  if (!request.html && !request.text) co_return Err(std::string(kNothingToSend));
  auto prepared = co_await prepare(context, request.account, request.folder, request.uid);
  if (!prepared) co_return Err(std::move(prepared.error()));
  Prepared& p = prepared.value();

  ReplyRecipients recipients = reply_recipients(p.fetched.original, own_addresses(p.account), request.all);
  if (recipients.to.empty()) {
    co_return Err("nobody to reply to: message " + std::to_string(request.uid) + " in " +
                  request.folder + " has no sender or recipient outside this account");
  }
  SendRequest send;
  send.account = request.account;
  send.to = std::move(recipients.to);
  send.cc = std::move(recipients.cc);
  send.subject = reply_subject(p.fetched.original.subject);
  send.html = std::move(request.html);
  send.text = std::move(request.text);
  send.attachments = std::move(request.attachments);
  send.append_signature = request.append_signature;
  if (auto failure = check_request(send, context.max_recipients)) co_return Err(*failure);
  auto message = compose(send, p.account, context.database);
  if (!message) co_return Err(message.error());
  add_reply_parts(*message, p.fetched.original);

  SendKind kind{"reply", request.uid};
  auto result = co_await send_composed(context, p.account, p.credentials, *message,
                                       request.dry_run, std::move(kind));
  if (!result) co_return result;
  Json json = std::move(result.value());
  json["inReplyTo"] = json_or_null(message->in_reply_to);
  json["references"] = message->references;
  if (!request.dry_run) {
    std::string flag = "\\Answered";
    bool flagged = co_await flag_original(p.settings, request.folder, request.uid, std::move(flag));
    json["markedAnswered"] = flagged;
  }
  co_return json;
}

Task<OpResult> forward_email(BridgeContext& context, ForwardRequest request) {
  // Recipients are checked before anything is fetched; the subject stands
  // in until the original's is known, and a forward needs no note.
  SendRequest send;
  send.account = request.account;
  send.to = std::move(request.to);
  send.cc = std::move(request.cc);
  send.bcc = std::move(request.bcc);
  send = flatten_request(std::move(send));
  send.subject = "Fwd:";
  send.html = std::move(request.html);
  send.text = std::move(request.text);
  if (!send.html && !send.text) send.text = "";
  send.attachments = std::move(request.attachments);
  send.append_signature = request.append_signature;
  if (auto failure = check_request(send, context.max_recipients)) co_return Err(*failure);
  auto prepared = co_await prepare(context, request.account, request.folder, request.uid);
  if (!prepared) co_return Err(std::move(prepared.error()));
  Prepared& p = prepared.value();

  send.subject = forward_subject(p.fetched.original.subject);
  auto message = compose(send, p.account, context.database);
  if (!message) co_return Err(message.error());
  ForwardedMessage forwarded;
  forwarded.bytes = std::make_shared<const std::string>(p.fetched.raw);
  forwarded.filename = forwarded_filename(p.fetched.original.subject);
  message->forwarded = std::move(forwarded);

  SendKind kind{"forward", request.uid};
  auto result = co_await send_composed(context, p.account, p.credentials, *message,
                                       request.dry_run, std::move(kind));
  if (!result) co_return result;
  Json json = std::move(result.value());
  json["forwarded"] = forwarded_json(request, p);
  if (!request.dry_run) {
    std::string keyword = "$Forwarded";
    bool marked = co_await mark_original(p.settings, request.folder, request.uid, std::move(keyword));
    json["markedForwarded"] = marked;
  }
  co_return json;
}

}  // namespace vb
