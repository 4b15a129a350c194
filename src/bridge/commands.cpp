/*
 * Turns a parsed command line into one call of an operation and hands back its JSON or an error
 * text. run_command finds the handler in kCommands and awaits it; the handler decodes its options,
 * passes them on as arguments or a request struct, and sends the outcome through from_op. Options
 * are decoded one at a time and the first failure ends the handler, so the order of the reads
 * decides which error the user sees, and the operation starts only after all of them succeeded.
 * Handlers share no state beyond the context they are given.
 */
#include "bridge/commands.h"

#include <functional>

#include "actions/attachments.h"
#include "actions/conversation.h"
#include "actions/draft.h"
#include "actions/folders_op.h"
#include "actions/organise.h"
#include "actions/reading.h"
#include "actions/reports.h"
#include "actions/search.h"
#include "actions/send.h"
#include "actions/thread.h"
#include "bridge/search_options.h"
#include "common/file.h"
#include "common/text.h"
#include "mcp/server.h"

namespace vb {
namespace {

using CommandResult = Result<std::optional<Json>, std::string>;

// Wraps a successful value in a filled optional. An empty optional is thus left to mean success
// with nothing to print, which is what mcp returns.
CommandResult from_op(OpResult result) {
  if (!result) return Err(std::move(result).error());
  return std::optional<Json>(std::move(result).value());
}

// --html / --text, or the whole content of --html-file / --text-file.
Result<std::optional<std::string>, std::string> body(const CommandLine& cl,
                                                     const std::string& name) {
  // The -file form wins: when both --html-file and --html are given, the inline value is never
  // looked at. With neither, the result is a successful empty optional, not an error.
  auto file = cl.last(name + "-file");
  if (!file) return cl.last(name);
  auto read = read_file(*file);
  if (!read) return Err("read " + *file + ": " + read.error());
  std::string content = std::move(read).value();
  // Checked before anything is handed to an operation, so a file in another encoding ends the
  // command with its path in the message.
  if (!is_valid_utf8(content)) return Err("read " + *file + ": stream did not contain valid UTF-8");
  // An empty file gives a present but empty body, which differs from the absent one above.
  return std::optional<std::string>(std::move(content));
}

// Fills the request's html and text from --html/--text or their -file
// forms; the error text when a file cannot be read.
template <class Request>
std::optional<std::string> read_bodies(const CommandLine& cl, Request& request) {
  // Both bodies are read before either is stored, so a failure leaves the request's html and text
  // as they were. If both files are unreadable, the html one is reported.
  auto html = body(cl, "html");
  if (!html) return std::move(html.error());
  auto text = body(cl, "text");
  if (!text) return std::move(text.error());
  request.html = std::move(html.value());
  request.text = std::move(text.value());
  return std::nullopt;
}

// The --uid every single-message command needs: a decoding error first,
// then "--uid is required" when it is missing.
Result<std::uint32_t, std::string> required_uid(const CommandLine& cl) {
  // number() has three outcomes: an error for a value it cannot decode, an empty optional when the
  // option is absent, and the number. Only this wrapper turns absence into an error.
  auto uid = cl.number("uid");
  if (!uid) return Err(std::move(uid.error()));
  if (!uid.value()) return Err(std::string("--uid is required"));
  return *uid.value();
}

// Evaluates expr once, leaves the coroutine with its error, or moves its value into a new variable
// var. It expands to several statements and declares var and var_r in the current scope, so it
// needs a braced block and a fresh name each time. Because it uses co_return, the plain functions
// here (attachment_options, message_fields, answer_fields) spell the same check out.
#define VB_TRY(var, expr)                          \
  auto var##_r = (expr);                           \
  if (!var##_r) co_return Err(var##_r.error());    \
  auto var = std::move(var##_r).value()

Task<CommandResult> messages(BridgeContext& ctx, const CommandLine& cl) {
  VB_TRY(account, cl.required("account"));
  std::string folder = cl.last("folder").value_or("INBOX");
  VB_TRY(limit, cl.number("limit"));
  std::uint32_t n = limit.value_or(20);
  // Keeps the page size within 1 to 200: an absent --limit gives 20, 0 becomes 1 and 500 becomes
  // 200.
  n = n == 0 ? 1 : (n > 200 ? 200 : n);
  // Passed on as an optional, so the operation can tell a missing offset from 0.
  VB_TRY(offset, cl.number("offset"));
  co_return from_op(
      co_await list_messages(ctx, account, folder, n, cl.present("unread"), offset));
}

Task<CommandResult> search(BridgeContext& ctx, const CommandLine& cl) {
  // All decoding, including defaults and limits, happens in search_request; a request that comes
  // back is ready to be moved into the operation.
  VB_TRY(request, search_request(cl));
  co_return from_op(co_await search_messages(ctx, std::move(request)));
}

Task<CommandResult> read(BridgeContext& ctx, const CommandLine& cl) {
  // The uid is read before the account here, while thread reads them the other way round. With
  // both missing, this command says "--uid is required".
  VB_TRY(uid, required_uid(cl));
  VB_TRY(account, cl.required("account"));
  std::string folder = cl.last("folder").value_or("INBOX");
  VB_TRY(max_chars, cl.number("max-chars"));
  // 20000 applies only when --max-chars is absent; a given number goes through unchanged.
  co_return from_op(
      co_await read_message(ctx, account, folder, uid, max_chars.value_or(20000)));
}

// What both attachment commands read first: --uid, --account, --folder,
// then --index, --name (and --all), in that order.
struct AttachmentOptions {
  std::uint32_t uid = 0;
  std::string account;
  std::string folder;
  AttachmentChoice choice;
};

// The index must decode before the choice is made from index, name and --all together. allow_all
// is true for saving and false for reading, and is passed along with the presence of --all so that
// attachment_choice can judge the combination.
Result<AttachmentOptions, std::string> attachment_options(const CommandLine& cl, bool allow_all) {
  auto uid = required_uid(cl);
  if (!uid) return Err(std::move(uid.error()));
  auto account = cl.required("account");
  if (!account) return Err(account.error());
  auto index = cl.number("index");
  if (!index) return Err(index.error());
  auto choice =
      attachment_choice(index.value(), cl.last("name"), cl.present("all"), allow_all, "--");
  if (!choice) return Err(choice.error());
  return AttachmentOptions{uid.value(), std::move(account.value()),
                           cl.last("folder").value_or("INBOX"), std::move(choice.value())};
}

Task<CommandResult> save_attachment_command(BridgeContext& ctx, const CommandLine& cl) {
  VB_TRY(o, attachment_options(cl, true));
  // o lives in the coroutine frame, so its account and folder stay valid while the operation is
  // awaited, even if that takes them by reference. Only the choice is given away.
  co_return from_op(co_await save_attachment(ctx, o.account, o.folder, o.uid,
                                             std::move(o.choice), cl.last("dir")));
}

Task<CommandResult> read_attachment_command(BridgeContext& ctx, const CommandLine& cl) {
  VB_TRY(o, attachment_options(cl, false));
  // Read after the shared options, so a bad --max-chars is reported only when those are all in
  // order.
  VB_TRY(max_chars, cl.number("max-chars"));
  co_return from_op(co_await read_attachment(ctx, o.account, o.folder, o.uid,
                                             std::move(o.choice), max_chars.value_or(20000)));
}

Task<CommandResult> trash(BridgeContext& ctx, const CommandLine& cl) {
  VB_TRY(account, cl.required("account"));
  std::string folder = cl.last("folder").value_or("INBOX");
  // The list is decoded as a whole before the operation starts, so a bad entry reported by
  // uid_list() stops the command before any message is touched.
  VB_TRY(uids, cl.uid_list());
  co_return from_op(co_await move_to_trash(ctx, account, folder, uids, cl.present("dry-run")));
}

Task<CommandResult> move(BridgeContext& ctx, const CommandLine& cl) {
  VB_TRY(account, cl.required("account"));
  // The source folder is --from here, not --folder as in the other commands; only the destination
  // has no default.
  std::string from = cl.last("from").value_or("INBOX");
  VB_TRY(to, cl.required("to"));
  VB_TRY(uids, cl.uid_list());
  co_return from_op(co_await move_message(ctx, account, from, to, uids, cl.present("dry-run")));
}

Task<CommandResult> mark(BridgeContext& ctx, const CommandLine& cl) {
  VB_TRY(account, cl.required("account"));
  std::string folder = cl.last("folder").value_or("INBOX");
  VB_TRY(uids, cl.uid_list());
  // The operation takes the wanted read state: plain mark-read passes true, and --unread turns it
  // into false.
  co_return from_op(co_await mark_read(ctx, account, folder, uids, !cl.present("unread")));
}

// The message fields of send, also those of draft (which may leave out the
// recipients and the subject).
Result<SendRequest, std::string> message_fields(const CommandLine& cl, bool draft) {
  // Fields are read as account, subject, then bodies, which fixes the error order. For send, only
  // the account and subject are insisted on here; empty recipient lists are passed on as they are.
  SendRequest request;
  auto account = cl.required("account");
  if (!account) return Err(std::move(account.error()));
  request.account = std::move(account.value());
  request.to = cl.all("to");
  request.cc = cl.all("cc");
  request.bcc = cl.all("bcc");
  if (draft) {
    // A draft without --subject gets an empty subject, where send stops with an error.
    request.subject = cl.last("subject").value_or("");
  } else {
    auto subject = cl.required("subject");
    if (!subject) return Err(std::move(subject.error()));
    request.subject = std::move(subject.value());
  }
  if (auto failure = read_bodies(cl, request)) return Err(std::move(*failure));
  request.reply_to = cl.last("reply-to");
  request.attachments = cl.all("attach");
  // The option is phrased negatively and the field positively: the signature is on unless
  // --no-signature is present.
  request.append_signature = !cl.present("no-signature");
  request.dry_run = cl.present("dry-run");
  return request;
}

Task<CommandResult> send(BridgeContext& ctx, const CommandLine& cl) {
  VB_TRY(request, message_fields(cl, false));
  co_return from_op(co_await send_email(ctx, std::move(request)));
}

Task<CommandResult> draft(BridgeContext& ctx, const CommandLine& cl) {
  DraftRequest request;
  VB_TRY(message, message_fields(cl, true));
  request.message = std::move(message);
  // Uses number() and not required_uid because a draft need not answer anything; an absent
  // --reply-uid stays an empty optional.
  VB_TRY(reply_uid, cl.number("reply-uid"));
  request.reply_uid = reply_uid;
  // Set to INBOX even without --reply-uid, so the field always holds a value.
  request.folder = cl.last("folder").value_or("INBOX");
  co_return from_op(co_await save_draft(ctx, std::move(request)));
}

Task<CommandResult> thread(BridgeContext& ctx, const CommandLine& cl) {
  VB_TRY(account, cl.required("account"));
  std::string folder = cl.last("folder").value_or("INBOX");
  VB_TRY(uid, required_uid(cl));
  co_return from_op(co_await get_thread(ctx, account, folder, uid));
}

// The options reply and forward share: the original (account, folder, uid),
// the new text, attachments, signature and dry run.
template <class Request>
Result<Request, std::string> answer_fields(const CommandLine& cl) {
  // Works for any request type with these member names, which lets reply and forward share one
  // error order: account, uid, bodies. Fields that only one of them has, such as all or the
  // recipient lists, are set by the caller afterwards.
  Request request;
  auto account = cl.required("account");
  if (!account) return Err(std::move(account.error()));
  request.account = std::move(account.value());
  request.folder = cl.last("folder").value_or("INBOX");
  auto uid = required_uid(cl);
  if (!uid) return Err(std::move(uid.error()));
  request.uid = uid.value();
  if (auto failure = read_bodies(cl, request)) return Err(std::move(*failure));
  request.attachments = cl.all("attach");
  request.append_signature = !cl.present("no-signature");
  request.dry_run = cl.present("dry-run");
  return request;
}

Task<CommandResult> reply(BridgeContext& ctx, const CommandLine& cl) {
  VB_TRY(request, answer_fields<ReplyRequest>(cl));
  request.all = cl.present("all");
  co_return from_op(co_await reply_email(ctx, std::move(request)));
}

Task<CommandResult> forward(BridgeContext& ctx, const CommandLine& cl) {
  VB_TRY(request, answer_fields<ForwardRequest>(cl));
  request.to = cl.all("to");
  request.cc = cl.all("cc");
  request.bcc = cl.all("bcc");
  co_return from_op(co_await forward_email(ctx, std::move(request)));
}

Task<CommandResult> folders(BridgeContext& ctx, const CommandLine& cl) {
  VB_TRY(account, cl.required("account"));
  co_return from_op(co_await list_folders(ctx, account));
}

Task<CommandResult> mcp(BridgeContext& ctx, const CommandLine&) {
  // Suspends until the server session ends. Success yields the empty optional, since there is no
  // result left to hand back.
  auto served = co_await run_mcp_server(ctx);
  if (!served) co_return Err(served.error());
  co_return std::optional<Json>{};
}

Task<CommandResult> doctor_command(BridgeContext& ctx, const CommandLine&) {
  // doctor() returns its result directly, with nothing to await; the coroutine exists to match the
  // signature the table needs, as it does for accounts_command.
  co_return from_op(doctor(ctx));
}

Task<CommandResult> accounts_command(BridgeContext& ctx, const CommandLine&) {
  co_return from_op(list_accounts(ctx));
}

#undef VB_TRY

// Plain function pointers and views of string literals let the whole table be a compile-time
// constant. A new command needs a handler of this exact signature and a row in kCommands.
struct CommandEntry {
  std::string_view name;
  Task<CommandResult> (*run)(BridgeContext&, const CommandLine&);
};

constexpr CommandEntry kCommands[] = {
    {"doctor", doctor_command}, {"accounts", accounts_command}, {"folders", folders},
    {"messages", messages},     {"read", read},                 {"trash", trash},
    {"move", move},             {"mark-read", mark},            {"send", send},
    {"mcp", mcp},               {"reply", reply},               {"forward", forward},
    {"draft", draft},           {"thread", thread},
    {"search", search},
    {"save-attachment", save_attachment_command},
    {"read-attachment", read_attachment_command},
};

}  // namespace

// Both parameters are references that the coroutine keeps across suspensions, so the caller must
// keep the context and command line alive until the task has finished.
Task<CommandResult> run_command(BridgeContext& context, const CommandLine& command_line) {
  for (const auto& entry : kCommands) {
    // The match is exact, including case. The name typed by the user is the table's, not the
    // function's: "mark-read" runs mark.
    if (entry.name == command_line.command) co_return co_await entry.run(context, command_line);
  }
  co_return Err("unknown command " + quoted_form(command_line.command) +
                ". Run `vornel-bridge --help`.");
}

}  // namespace vb
