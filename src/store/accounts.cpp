/*
 * Resolves what the user typed to one account in two exclusive ways. select_account trims the
 * selector, loads the rows and sends a number to select_by_id; anything else goes to
 * select_by_address, which tries the full address before the local part. Failures are returned as
 * finished messages for the user.
 */
#include "store/accounts.h"

#include <vector>

#include "common/text.h"

namespace vb {
namespace {

constexpr const char* kNoSelector = "no account given (use --account <email|id>)";

std::string email_list(const std::vector<const Account*>& accounts) {
  std::vector<std::string> emails;
  emails.reserve(accounts.size());
  for (const Account* a : accounts) emails.push_back(a->email);
  return join(emails, ", ");
}

Result<Account, std::string> select_by_id(const std::vector<Account>& accounts, std::int64_t id) {
  for (const Account& a : accounts) {
    if (a.id == id) return a;
  }
  return Err("no account with id " + std::to_string(id));
}

Result<Account, std::string> select_by_address(const std::vector<Account>& accounts,
                                               std::string_view selector) {
  const std::string wanted = to_lower_unicode(selector);
  std::vector<std::string> lowered;
  lowered.reserve(accounts.size());
  for (const Account& a : accounts) lowered.push_back(to_lower_unicode(a.email));

  // A full address wins at once, so two rows with the same address give the first loaded and no
  // ambiguity error.
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (lowered[i] == wanted) return accounts[i];
  }
  const std::string prefix = wanted + "@";
  std::vector<const Account*> matches;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (lowered[i].starts_with(prefix)) matches.push_back(&accounts[i]);
  }
  if (matches.size() == 1) return *matches.front();
  if (matches.size() > 1) {
    return Err(std::string(selector) + " is ambiguous \u2014 matches " + email_list(matches));
  }
  std::vector<const Account*> all;
  all.reserve(accounts.size());
  for (const Account& a : accounts) all.push_back(&a);
  return Err("no account matching " + std::string(selector) + ". Known: " + email_list(all));
}

}  // namespace

Result<Account, std::string> select_account(Store& store, std::string_view selector) {
  const std::string_view s = trim(selector);
  // Refused before the rows are loaded, so a blank selector gives this message even when loading
  // would fail.
  if (s.empty()) return Err(kNoSelector);
  auto accounts = load_accounts(store);
  if (!accounts) return Err(std::move(accounts.error()));
  // A selector that reads as a 64-bit number only ever means an id.
  if (const auto id = parse_i64(s)) return select_by_id(*accounts, *id);
  return select_by_address(*accounts, s);
}

}  // namespace vb
