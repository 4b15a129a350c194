#include "mcp/tools.h"

#include <exception>
#include <type_traits>
#include <utility>

#include "actions/folders_op.h"
#include "actions/organise.h"
#include "actions/reading.h"
#include "actions/reports.h"
#include "actions/send.h"
#include "mcp/tool_args.h"

namespace vb {
namespace {

SendRequest send_request(SendEmailArgs a) {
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

Task<OpResult> run_operation(BridgeContext& context, ToolArgs args) {
  if (auto* a = std::get_if<ListAccountsArgs>(&args)) {
    (void)a;
    co_return list_accounts(context);
  }
  if (auto* a = std::get_if<SendEmailArgs>(&args)) {
    co_return co_await send_email(context, send_request(std::move(*a)));
  }
  if (auto* a = std::get_if<ListMessagesArgs>(&args)) {
    co_return co_await list_messages(context, std::move(a->account), std::move(a->folder),
                                     a->limit, a->unread_only);
  }
  if (auto* a = std::get_if<ReadMessageArgs>(&args)) {
    co_return co_await read_message(context, std::move(a->account), std::move(a->folder), a->uid,
                                    a->max_chars);
  }
  if (auto* a = std::get_if<ListFoldersArgs>(&args)) {
    co_return co_await list_folders(context, std::move(a->account));
  }
  if (auto* a = std::get_if<MoveToTrashArgs>(&args)) {
    co_return co_await move_to_trash(context, std::move(a->account), std::move(a->folder),
                                     std::move(a->uids), a->dry_run);
  }
  if (auto* a = std::get_if<MoveMessageArgs>(&args)) {
    co_return co_await move_message(context, std::move(a->account), std::move(a->from),
                                    std::move(a->to), std::move(a->uids), a->dry_run);
  }
  auto& a = std::get<MarkReadArgs>(args);
  co_return co_await mark_read(context, std::move(a.account), std::move(a.folder),
                               std::move(a.uids), a.seen);
}

}  // namespace

Task<Json> call_tool(BridgeContext& context, std::string name, Json arguments) {
  auto decoded = decode_tool_args(name, arguments);
  if (!decoded) co_return tool_result(Err(std::move(decoded.error())));
  OpResult outcome = Err(std::string());
  try {
    outcome = co_await run_operation(context, std::move(decoded.value()));
  } catch (const std::exception& e) {
    // Operations report failures as values; an escaped exception still only
    // fails this one call, never the session.
    outcome = Err(std::string("internal error: ") + e.what());
  }
  co_return tool_result(outcome);
}

}  // namespace vb
