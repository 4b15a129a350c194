/*
 * Chains account selection, credential lookup and settings building, stopping at the first
 * failure.
 */
#include "actions/imap_target.h"

#include <utility>

#include "store/accounts.h"
#include "store/credentials.h"

namespace vb {

Result<ImapTarget, std::string> imap_target(BridgeContext& context, std::string_view selector) {
  auto account = select_account(context.store, selector);
  if (!account) return Err(std::move(account.error()));
  const AccountCredentials credentials = resolve_credentials(account.value());
  auto settings = imap_settings_for(account.value(), credentials, context.timeout);
  if (!settings) return Err(std::move(settings.error()));
  // The account can be moved out only here, because the credentials and the settings are both
  // derived from it.
  return ImapTarget{std::move(account.value()), std::move(settings.value())};
}

}  // namespace vb
