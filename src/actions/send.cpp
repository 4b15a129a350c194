/*
 * Sends an email and keeps the local records in step with it. A request is resolved to an account,
 * checked and composed, then handed to the shared second half, which either renders a dry run or
 * delivers. Delivery, the database record, the Sent copy and the row's final mark run in that
 * order as one uninterrupted task. A failure up to and including delivery is returned as an error;
 * a later one only adds to the result's notes or leaves the copy unsaved.
 */
#include "actions/send.h"

#include "actions/compose.h"
#include "actions/send_log.h"
#include "actions/sent_copy.h"
#include "common/uninterrupted.h"
#include "imap/settings.h"
#include "smtp/mime.h"
#include "smtp/relay.h"
#include "smtp/resend.h"
#include "store/accounts.h"
#include "store/credentials.h"

namespace vb {

namespace {

struct Delivered {
  std::optional<std::string> message_id;
  std::optional<std::string> bytes;  // what the SMTP server received
};

// Checks what the chosen transport needs before it is called, so a missing key, host, port or
// password fails with nothing sent. A mode other than "resend" is taken as SMTP.
Task<Result<Delivered, std::string>> deliver(const Account& account,
                                             const AccountCredentials& credentials,
                                             const OutgoingMessage& message,
                                             std::chrono::seconds timeout,
                                             UnitProgress progress) {
  if (account.smtp_mode == "resend") {
    if (!credentials.resend_api_key) co_return Err("no Resend API key stored for " + account.email);
    auto id = co_await send_resend(*credentials.resend_api_key, message, timeout);
    if (!id) co_return Err(id.error().text());
    // No bytes are returned here, which later makes the Sent copy be built from the message.
    co_return Delivered{std::move(*id), std::nullopt};
  }
  if (!account.smtp_host) co_return Err("SMTP host missing for " + account.email);
  if (!account.smtp_port) co_return Err("SMTP port missing for " + account.email);
  if (!credentials.smtp_password) co_return Err("no SMTP password stored for " + account.email);
  auto sent = co_await send_smtp(
      smtp_settings_for(account, *credentials.smtp_password, timeout), message,
      std::move(progress));
  if (!sent) co_return Err(sent.error().text());
  // SMTP gives no provider id, so the server's reply takes its place. The bytes are kept so that
  // the Sent copy matches what was delivered.
  co_return Delivered{std::move(sent->reply), std::move(sent->message)};
}

// Files the message in the Sent folder: the bytes the SMTP server received,
// or for Resend the MIME form (no copy when that cannot be built).
Task<SentCopy> file_sent_copy(const ImapSettings& settings, std::string folder,
                              std::optional<std::string> delivered,
                              const OutgoingMessage& message) {
  if (!delivered) {
    auto built = build_mime(message);
    // An empty SentCopy means not stored and nothing unknown: the result shows `savedToSentFolder`
    // false without a note.
    if (!built) co_return SentCopy{};
    delivered = std::move(*built);
  }
  co_return co_await save_sent_copy(settings, std::move(folder), std::move(*delivered));
}

// `messageId` is what the transport answered, while `internetMessageId` is the id the message
// itself carries.
Json result_object(const Account& account, const OutgoingMessage& message,
                   const std::optional<std::string>& message_id, bool saved,
                   const DeliveryRecord& record) {
  return Json{{"sent", true},
              {"account", account.email},
              {"from", message.from},
              {"to", message.to},
              {"cc", message.cc},
              {"bcc", message.bcc},
              {"subject", message.subject},
              {"messageId", json_or_null(message_id)},
              {"internetMessageId", message.message_id},
              {"savedToSentFolder", saved},
              {"sentLogId", json_or_null(record.log_id)},
              {"notRecorded", record.not_recorded},
              {"via", account.smtp_mode}};
}

// Delivers the message, records it, then files the Sent copy.
Task<OpResult> deliver_and_record(BridgeContext& context, const Account& account,
                                  const AccountCredentials& credentials,
                                  const OutgoingMessage& message,
                                  const std::optional<ImapSettings>& append_target,
                                  const std::optional<std::string>& sent_folder, SendKind kind) {
  auto delivered =
      co_await deliver(account, credentials, message, context.timeout,
                       progress_callback(context, "bytes sent"));
  // The only error return in this function; past it the result says the message was sent, whatever
  // happens to the records.
  if (!delivered) co_return Err(delivered.error());

  // The message has gone out: record it before anything else can fail or
  // hang, so a caller never sends it again for want of a record. What
  // cannot be recorded is reported, never turned into a failure.
  DeliveryRecord record =
      record_delivery(context.store, message, account.id, delivered->message_id, kind);
  SentCopy copy;
  if (append_target) {
    // `append_target` is filled only when `sent_folder` has a value, so the folder can be
    // dereferenced without a test.
    copy = co_await file_sent_copy(*append_target, *sent_folder, std::move(delivered->bytes),
                                   message);
  }
  // An unknown outcome leaves `stored` false, so the row keeps `imap_appended` 0 and the doubt is
  // reported instead.
  if (copy.unknown) record.not_recorded.push_back(std::move(*copy.unknown));
  const bool saved = copy.stored;
  // Without a row id the log row was not written, and there is nothing to mark.
  if (saved && record.log_id) {
    if (auto failure = mark_appended(context.store, *record.log_id)) {
      record.not_recorded.push_back(std::move(*failure));
    }
  }
  co_return result_object(account, message, delivered->message_id, saved, record);
}

}  // namespace

Task<OpResult> send_email(BridgeContext& context, SendRequest request) {
  auto account = select_account(context.store, request.account);
  if (!account) co_return Err(account.error());
  AccountCredentials credentials = resolve_credentials(*account);
  // Flattening comes first, so the recipient limit and the composition both work on the flattened
  // request.
  request = flatten_request(std::move(request));
  if (auto failure = check_request(request, context.max_recipients)) co_return Err(*failure);
  auto message = compose(request, *account, context.database);
  if (!message) co_return Err(message.error());
  // The default kind is a new message: mode "new" and no reply uid.
  SendKind kind;
  co_return co_await send_composed(context, *account, credentials, *message, request.dry_run,
                                   std::move(kind));
}

// The references are held across suspension points, so the caller must keep the objects alive
// until the task ends. send_email does so by awaiting it while they sit in its own frame.
Task<OpResult> send_composed(BridgeContext& context, const Account& account,
                             const AccountCredentials& credentials, const OutgoingMessage& message,
                             bool dry_run, SendKind kind) {
  // Looked up before the dry run branches off, because the rendering takes the folder too.
  auto sent_folder = special_use_folder(context.store, account.id, "sent");
  std::optional<ImapSettings> append_target;
  if (sent_folder) {
    auto settings = imap_settings_for(account, credentials, context.timeout);
    // Missing IMAP settings cost only the Sent copy; the message is still delivered.
    if (settings) append_target = std::move(*settings);
  }
  if (dry_run) co_return render_dry_run(message, account, sent_folder);

  // The last point where a cancelled call stops: once delivery starts the
  // message may be out, and then its record and Sent copy must follow.
  if (call_cancelled(context)) co_return Err(std::string(kCancelledText));
  co_return co_await uninterrupted(deliver_and_record(context, account, credentials, message,
                                                      append_target, sent_folder, std::move(kind)));
}

}  // namespace vb
