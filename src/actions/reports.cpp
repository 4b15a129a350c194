/*
 * Builds both reports from the local store and the resolved credentials. Each walks the accounts
 * and resolves their secrets one by one; doctor reduces the outcome to a count, while
 * list_accounts turns each account into an entry of capabilities. A missing secret shows up as a
 * false flag or a lower count, whereas a failure to load accounts is returned as the error.
 */
#include "actions/reports.h"

#include "common/text.h"
#include "common/version.h"
#include "store/credentials.h"
#include "store/special_use.h"

namespace vb {
namespace {

// The mode is compared exactly, so "Resend" falls through to the SMTP rule, where both a password
// and a host are needed.
bool can_send(const Account& account, const AccountCredentials& creds) {
  if (account.smtp_mode == "resend") return creds.resend_api_key.has_value();
  return creds.smtp_password.has_value() && account.smtp_host.has_value();
}

Json account_entry(const Account& account, std::optional<std::string> sent_folder) {
  const AccountCredentials creds = resolve_credentials(account);
  const bool has_signature =
      account.signature_html && !trim(*account.signature_html).empty();
  // Built key by key: a brace list builds each pair as an array of two
  // first, a quarter of the whole command's work on a thousand accounts.
  Json entry = Json::object();
  entry["id"] = account.id;
  entry["email"] = account.email;
  entry["displayName"] = json_or_null(account.display_name);
  entry["sendingMode"] = account.smtp_mode;
  // Only an absent address falls back to the account's email; an empty one is reported as it is.
  entry["fromAddress"] = account.resend_from_address.value_or(account.email);
  entry["hasSignature"] = has_signature;
  entry["canSend"] = can_send(account, creds);
  entry["canRead"] = creds.imap_password.has_value();
  entry["sentFolder"] = json_or_null(sent_folder);
  return entry;
}

}  // namespace

OpResult doctor(BridgeContext& context) {
  auto accounts = load_accounts(context.store);
  if (!accounts) return Err(std::move(accounts.error()));
  std::int64_t with_credentials = 0;
  for (const Account& account : *accounts) {
    // Only the IMAP password counts here, so an account that can send but not read is left out.
    if (resolve_credentials(account).imap_password) ++with_credentials;
  }
  return Json{
      {"ok", with_credentials > 0},
      {"vornelHome", display_path(context.home)},
      {"database", display_path(context.database)},
      {"resolvedVia", context.resolved_via},
      {"accounts", accounts->size()},
      {"accountsWithCredentials", with_credentials},
      {"maxRecipients", context.max_recipients},
      {"bridgeVersion", std::string(kVersion)},
  };
}

OpResult list_accounts(BridgeContext& context) {
  // Read once before the walk, so that each account costs a map lookup instead of a query of its
  // own.
  const auto sent_folders = special_use_folders(context.store, "sent");
  Json entries = Json::array();
  auto done = for_each_account(context.store, [&](Account&& account) {
    const auto found = sent_folders.find(account.id);
    entries.push_back(account_entry(
        account, found != sent_folders.end() ? found->second : std::nullopt));
  });
  if (!done) return Err(std::move(done.error()));
  return Json{{"accounts", std::move(entries)}};
}

}  // namespace vb
