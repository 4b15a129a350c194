/*
 * Answers a folder listing in stages: select the account, build its IMAP settings, list the
 * mailboxes on a session, shape the JSON. Each stage returns its error text at once, so a bad
 * selector or unusable settings end the call before a session is asked for.
 */
#include "actions/folders_op.h"

#include "imap/pool.h"
#include "imap/settings.h"
#include "store/accounts.h"
#include "store/credentials.h"

namespace vb {

namespace {

Json folders_json(const std::string& account, const std::vector<FolderInfo>& folders) {
  Json list = Json::array();
  for (const FolderInfo& f : folders) {
    list.push_back(Json{{"flags", f.attributes}, {"name", f.name}, {"path", f.path}});
  }
  return Json{{"account", account}, {"folders", std::move(list)}};
}

}  // namespace

Task<OpResult> list_folders(BridgeContext& context, std::string selector) {
  Result<Account, std::string> account = select_account(context.store, selector);
  if (!account.ok()) co_return Err(account.error());
  AccountCredentials credentials = resolve_credentials(*account);
  Result<ImapSettings, std::string> settings =
      imap_settings_for(*account, credentials, context.timeout);
  if (!settings.ok()) co_return Err(settings.error());
  Result<std::vector<FolderInfo>> folders =
      co_await run_on_session<std::vector<FolderInfo>>(*settings, list_mailboxes);
  // Session errors are objects, unlike the plain strings of the earlier steps, so text() is needed
  // here.
  if (!folders.ok()) co_return Err(folders.error().text());
  // Reports the email of the account that was selected, not the selector the caller gave.
  co_return folders_json(account->email, *folders);
}

}  // namespace vb
