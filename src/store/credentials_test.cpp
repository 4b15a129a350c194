/*
 * Checks secret resolution against an in-memory store, both for the answer and for the exact
 * sequence of store calls behind it. Each test fills a MemoryCredentialStore, installs it with
 * ScopedCredentialStore so that resolution picks it up, and then compares the store's call log.
 * The log shows what the result alone cannot, such as whether the legacy service was consulted or
 * a migration was attempted. Entries and failures set up by the tests do not appear in the log.
 */
#include "store/credentials.h"

#include <gtest/gtest.h>

#include <functional>

#include "store/credential_store_memory.h"

namespace vb {
namespace {

using Calls = std::vector<std::string>;

// The quotes keep an empty secret ('') apart from an absent one and make leading and trailing
// spaces visible.
std::string shown(const std::optional<Secret>& s) {
  return s ? "'" + std::string(s->reveal()) + "'" : "absent";
}

// Every row resolves the user "imap.7". An empty call list means the column alone decided the
// answer; only a column exactly equal to the marker leads to the store.
TEST(ResolveSecret, ColumnsAndStoreOutcomes) {
  const std::string marker = "__keychain__";
  const struct {
    const char* name;
    std::optional<std::string> column;
    std::function<void(MemoryCredentialStore&)> setup;
    const char* expected;
    Calls calls;
  } cases[] = {
      {"null column", std::nullopt, {}, "absent", {}},
      {"empty column", "", {}, "absent", {}},
      {"plain secret", "hunter2", {}, "'hunter2'", {}},
      {"plain secret kept as is", " pass word ", {}, "' pass word '", {}},
      {"marker after a space is plain", " " + marker, {}, "' __keychain__'", {}},
      {"marker in capitals is plain", "__KEYCHAIN__", {}, "'__KEYCHAIN__'", {}},
      {"current entry", marker,
       [](auto& s) { s.put("vornel", "imap.7", "from-store"); }, "'from-store'",
       {"read vornel imap.7"}},
      {"current entry wins over legacy", marker,
       [](auto& s) {
         s.put("vornel", "imap.7", "new");
         s.put("loom-post", "imap.7", "old");
       },
       "'new'", {"read vornel imap.7"}},
      {"empty current entry is absent, legacy not consulted", marker,
       [](auto& s) {
         // An empty entry still counts as found, so lookup() stops there, and resolve_secret()
         // then turns the empty secret into an absent one.
         s.put("vornel", "imap.7", "");
         s.put("loom-post", "imap.7", "old");
       },
       "absent", {"read vornel imap.7"}},
      {"no entry anywhere", marker, {}, "absent",
       {"read vornel imap.7", "read loom-post imap.7"}},
      {"current read fails, legacy not consulted", marker,
       [](auto& s) {
         // Only a definite "not found" leads on to the legacy service. A failed read says nothing
         // about whether a current entry exists, and migrating then could overwrite it with the
         // old secret.
         s.put("loom-post", "imap.7", "old");
         s.fail_reads("vornel");
       },
       "absent", {"read vornel imap.7"}},
      {"legacy read fails", marker, [](auto& s) { s.fail_reads("loom-post"); }, "absent",
       {"read vornel imap.7", "read loom-post imap.7"}},
      {"legacy entry is migrated", marker,
       [](auto& s) { s.put("loom-post", "imap.7", "old"); }, "'old'",
       {"read vornel imap.7", "read loom-post imap.7", "write vornel imap.7",
        "remove loom-post imap.7"}},
      {"failed migration write keeps legacy", marker,
       [](auto& s) {
         // The secret is returned whether or not it could be moved. No remove is logged, because
         // migrate() deletes only after a successful write.
         s.put("loom-post", "imap.7", "old");
         s.fail_writes("vornel");
       },
       "'old'", {"read vornel imap.7", "read loom-post imap.7", "write vornel imap.7"}},
      {"failed legacy delete is ignored", marker,
       [](auto& s) {
         // The secret is then held under both services, which does no harm to later lookups: they
         // read the current one first.
         s.put("loom-post", "imap.7", "old");
         s.fail_removes("loom-post");
       },
       "'old'",
       {"read vornel imap.7", "read loom-post imap.7", "write vornel imap.7",
        "remove loom-post imap.7"}},
  };
  for (const auto& c : cases) {
    // A fresh store per row, so neither entries nor logged calls carry over.
    MemoryCredentialStore store;
    // Rows without a setup hold an empty std::function, and calling one would throw.
    if (c.setup) c.setup(store);
    // Declared after the store, so it is destroyed before the store it refers to.
    ScopedCredentialStore installed(store);
    EXPECT_EQ(shown(resolve_secret("imap.7", c.column)), c.expected) << c.name;
    EXPECT_EQ(store.calls(), c.calls) << c.name;
  }
}

TEST(ResolveSecret, MigrationLeavesOneEntryThatIsFoundNextTime) {
  MemoryCredentialStore store;
  store.put("loom-post", "smtp.3", "s3cret");
  ScopedCredentialStore installed(store);
  EXPECT_EQ(shown(resolve_secret("smtp.3", "__keychain__")), "'s3cret'");
  // One entry in all: the legacy one is gone, not just copied.
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.get("vornel", "smtp.3"), "s3cret");

  // The log keeps growing, so the second lookup is judged by the part after this point. The first
  // lookup logged four calls, the second adds one.
  const std::size_t before = store.calls().size();
  EXPECT_EQ(shown(resolve_secret("smtp.3", "__keychain__")), "'s3cret'");
  EXPECT_EQ(Calls(store.calls().begin() + static_cast<long>(before), store.calls().end()),
            Calls{"read vornel smtp.3"});

  // A write that failed leaves the legacy entry, so the next call migrates it.
  MemoryCredentialStore flaky;
  flaky.put("loom-post", "smtp.3", "s3cret");
  flaky.fail_writes("vornel");
  // Takes over from the store installed above, which is still in scope.
  ScopedCredentialStore installed_flaky(flaky);
  EXPECT_EQ(shown(resolve_secret("smtp.3", "__keychain__")), "'s3cret'");
  EXPECT_TRUE(flaky.has("loom-post", "smtp.3"));
  EXPECT_FALSE(flaky.has("vornel", "smtp.3"));
}

TEST(ResolveCredentials, UsesTheAccountIdInAllThreeUserNames) {
  MemoryCredentialStore store;
  store.put("vornel", "imap.12", "i");
  store.put("vornel", "resend.12", "r");
  ScopedCredentialStore installed(store);
  Account account;
  account.id = 12;
  account.imap_password_enc = "__keychain__";
  account.smtp_password_enc = "__keychain__";
  account.resend_api_key_enc = "__keychain__";
  const AccountCredentials creds = resolve_credentials(account);
  EXPECT_EQ(shown(creds.imap_password), "'i'");
  EXPECT_EQ(shown(creds.smtp_password), "absent");
  EXPECT_EQ(shown(creds.resend_api_key), "'r'");
  // The order is imap, smtp, resend. Only smtp has no entry, so only smtp also asks the legacy
  // service.
  EXPECT_EQ(store.calls(), (Calls{"read vornel imap.12", "read vornel smtp.12",
                                  "read loom-post smtp.12", "read vornel resend.12"}));

  // A negative id goes into the name with its sign, as in "imap.-4". The plain smtp column drops
  // out of the log, leaving two reads each for imap and resend.
  account.id = -4;
  account.smtp_password_enc = "plain";
  const std::size_t before = store.calls().size();
  (void)resolve_credentials(account);
  EXPECT_EQ(Calls(store.calls().begin() + static_cast<long>(before), store.calls().end()),
            (Calls{"read vornel imap.-4", "read loom-post imap.-4", "read vornel resend.-4",
                   "read loom-post resend.-4"}));
}

}  // namespace
}  // namespace vb
