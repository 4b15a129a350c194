/*
 * Carries out the three organising requests on top of one shared preparation. prepare validates
 * the request and fetches the folder listing; each operation then resolves its folder names
 * against that listing. The two moves differ only in how they find the destination and hand the
 * rest to move_engine, while mark_read runs its own fetch and flag change. Errors travel back as
 * plain text, and nothing in a mailbox is changed until the folders have been resolved.
 */
#include "actions/organise.h"

#include <utility>

#include "actions/move_engine.h"
#include "actions/organise_results.h"
#include "actions/uid_rules.h"
#include "imap/folders.h"
#include "imap/pool.h"
#include "imap/settings.h"
#include "store/accounts.h"
#include "store/credentials.h"

namespace vb {
namespace {

// What every organising operation has in hand before it touches a message:
// the account, its IMAP settings, the uids after the list rules, and the
// account's folders.
struct Prepared {
  // The email names the account in results and error texts; the id is the key for its recorded
  // Trash folder.
  Account account;
  ImapSettings settings;
  std::vector<std::uint32_t> uids;
  // Folder names from the caller are resolved against this listing, and Trash is searched for in
  // it.
  std::vector<FolderInfo> folders;
};

// The checks in their fixed order: account, IMAP password, uid list, then
// the folder listing. A request that fails a check before the listing never
// opens a connection.
Task<Result<Prepared, std::string>> prepare(BridgeContext& context, std::string selector,
                                            std::vector<std::uint32_t> uids) {
  // The selector and uids are taken by value so that they live in the coroutine frame across the
  // wait below; context is a reference and must outlive the call.
  auto account = select_account(context.store, selector);
  if (!account) co_return Err(std::move(account.error()));
  const AccountCredentials credentials = resolve_credentials(account.value());
  auto settings = imap_settings_for(account.value(), credentials, context.timeout);
  if (!settings) co_return Err(std::move(settings.error()));
  auto kept = apply_uid_rules(uids);
  if (!kept) co_return Err(std::move(kept.error()));

  SessionOperation<std::vector<FolderInfo>> list = [](ImapSession& session) {
    return list_mailboxes(session);
  };
  auto folders = co_await run_on_session(settings.value(), std::move(list));
  if (!folders) co_return Err(folders.error().text());
  // The settings are moved out only now because the session run above still needed them.
  co_return Prepared{std::move(account.value()), std::move(settings.value()),
                     std::move(kept.value()), std::move(folders.value())};
}

// Lists the folders that do exist, so the caller can choose a destination and retry with
// move_message.
std::string no_trash_text(const std::string& email, const std::vector<FolderInfo>& folders) {
  return "no Trash folder found for " + email + ". Folders: " + folder_list_text(folders) +
         ". Use move_message with an explicit destination.";
}

}  // namespace

// Resolves both names before comparing them, so two spellings that lead to the same folder are
// refused too. A bad source is reported before a bad destination.
Task<OpResult> move_message(BridgeContext& context, std::string account, std::string from,
                            std::string to, std::vector<std::uint32_t> uids, bool dry_run) {
  auto prepared = co_await prepare(context, std::move(account), std::move(uids));
  if (!prepared) co_return Err(std::move(prepared.error()));
  Prepared& p = prepared.value();
  auto source = resolve_folder(p.folders, from);
  if (!source) co_return Err(std::move(source.error()));
  auto destination = resolve_folder(p.folders, to);
  if (!destination) co_return Err(std::move(destination.error()));
  if (source.value() == destination.value()) {
    co_return Err("from and to are the same folder (" + source.value() + ")");
  }
  // p refers into prepared, which stays alive in this frame until the awaited engine has finished.
  co_return co_await move_engine(context, p.account.email, p.settings, std::move(source.value()),
                                 std::move(destination.value()), std::move(p.uids), dry_run);
}

// Works like move_message, except that the destination comes from the account's own folders. When
// no Trash can be found the request fails, and no substitute folder is picked.
Task<OpResult> move_to_trash(BridgeContext& context, std::string account, std::string folder,
                             std::vector<std::uint32_t> uids, bool dry_run) {
  auto prepared = co_await prepare(context, std::move(account), std::move(uids));
  if (!prepared) co_return Err(std::move(prepared.error()));
  Prepared& p = prepared.value();
  auto source = resolve_folder(p.folders, folder);
  if (!source) co_return Err(std::move(source.error()));
  // The folder recorded in the store for this account is handed to find_trash along with the
  // current listing, which lets it weigh one against the other.
  const auto recorded = special_use_folder(context.store, p.account.id, "trash");
  const auto trash = find_trash(p.folders, recorded);
  if (!trash) co_return Err(no_trash_text(p.account.email, p.folders));
  // Moving from Trash to Trash would have source and destination equal, which move_engine does not
  // accept.
  if (*trash == source.value()) {
    co_return Err(source.value() +
                  " is the Trash already, and nothing is ever deleted from it here");
  }
  co_return co_await move_engine(context, p.account.email, p.settings,
                                 std::move(source.value()), *trash, std::move(p.uids), dry_run);
}

// Needs two session runs: a fetch to learn which uids exist, then the flag change for those alone.
// IMAP ignores unknown uids in a UID STORE without an error, so the store by itself could not tell
// which were missing. With uids 5 and 9 and only 5 in the folder, 5 is updated and 9 is reported
// as failed.
Task<OpResult> mark_read(BridgeContext& context, std::string account, std::string folder,
                         std::vector<std::uint32_t> uids, bool seen) {
  auto prepared = co_await prepare(context, std::move(account), std::move(uids));
  if (!prepared) co_return Err(std::move(prepared.error()));
  Prepared& p = prepared.value();
  auto resolved = resolve_folder(p.folders, folder);
  if (!resolved) co_return Err(std::move(resolved.error()));
  const std::string name = resolved.value();

  const std::vector<std::uint32_t> wanted = p.uids;
  // Captures copies, so the operation owns its data while it is handed to the session.
  SessionOperation<std::vector<MessageSummary>> fetch = [name, wanted](ImapSession& session) {
    return fetch_summaries(session, name, wanted);
  };
  auto summaries = co_await run_on_session(p.settings, std::move(fetch));
  if (!summaries) co_return Err(summaries.error().text());
  const SummaryMap map = summary_map(wanted, std::move(summaries.value()));
  const std::vector<std::uint32_t> existing = uids_with_summary(wanted, map);

  // When none of the uids exist there is nothing to store; the report then has an empty updated
  // list and each uid as not found.
  if (!existing.empty()) {
    // The last point at which cancelling leaves the flags untouched; once the store has begun, its
    // outcome is reported instead.
    if (call_cancelled(context)) co_return Err(std::string(kCancelledText));
    SessionOperation<void> store = [name, existing, seen](ImapSession& session) {
      return store_flags(session, name, existing, {"\\Seen"},
                         seen ? FlagChange::Add : FlagChange::Remove);
    };
    auto stored = co_await run_on_session(p.settings, std::move(store));
    if (!stored) co_return Err(stored.error().text());
  }
  // updated holds the uids the store was sent for, missing those the fetch did not return.
  co_return mark_read_result(p.account.email, name, seen, existing,
                             uids_without_summary(wanted, map));
}

}  // namespace vb
