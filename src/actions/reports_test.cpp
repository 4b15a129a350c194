/*
 * Runs both reports against a temporary database and an in-memory credential store, and compares
 * the whole JSON result with what is expected. The first two tests share one set of accounts,
 * chosen so that each flag is seen both true and false; the last covers a database without
 * accounts and one whose accounts table is gone. Each test installs its credential store before it
 * calls a report, because the reports resolve secrets as they go.
 */
#include "actions/reports.h"

#include <gtest/gtest.h>

#include "../../tests/support/test_db.h"
#include "common/version.h"
#include "store/credential_store_memory.h"

namespace vb {
namespace {

using test::AccountRow;
using test::TestDatabase;

BridgeContext context_for(const TestDatabase& db) {
  auto store = open_store(db.database());
  // EXPECT rather than ASSERT, because the fatal gtest macros need a function that returns void.
  EXPECT_TRUE(store.ok()) << store.error();
  // The last value is the recipient limit that doctor reports as maxRecipients.
  return BridgeContext{db.home(), db.database(), "VORNEL_HOME", std::move(store.value()), 3};
}

// Four accounts covering the rules of canSend, canRead, fromAddress and
// hasSignature; the memory store holds the secrets behind the markers.
void add_mixed_accounts(TestDatabase& db, MemoryCredentialStore& secrets) {
  AccountRow smtp;
  smtp.id = 1;
  smtp.email = "a@x.com";
  smtp.display_name = "Ann";
  smtp.smtp_mode = "smtp";
  smtp.smtp_host = "smtp.x.com";
  smtp.smtp_password_enc = "pw";
  smtp.imap_password_enc = "ipw";
  smtp.resend_from_address = "News <news@x.com>";
  smtp.signature_html = "<p>Hi</p>";
  db.add_account(smtp);
  db.add_folder(1, "sent", "Sent Items");

  AccountRow capital;  // "Resend" is not "resend": an SMTP account without a host
  capital.id = 2;
  capital.email = "b@x.com";
  capital.smtp_mode = "Resend";
  capital.resend_api_key_enc = "key";
  capital.smtp_password_enc = "pw";
  capital.imap_password_enc = "__keychain__";  // not in the store
  // A blank, a newline, a tab and a multi-byte UTF-8 space. hasSignature is expected to be false,
  // so trimming has to cover more than ASCII blanks.
  capital.signature_html = " \n\t\xE2\x80\x83";
  db.add_account(capital);
  db.add_folder(2, "trash", "Trash");

  AccountRow resend;
  resend.id = 3;
  resend.email = "c@x.com";
  resend.smtp_mode = "resend";
  resend.resend_api_key_enc = "__keychain__";
  resend.imap_password_enc = "__keychain__";
  // Present but empty: fromAddress must come out as "" and not as the email.
  resend.resend_from_address = "";
  db.add_account(resend);
  secrets.put("vornel", "resend.3", "re_key");
  // Stored under the other service name, so account 3 is readable only if the lookup tries that
  // one too.
  secrets.put("loom-post", "imap.3", "legacy");

  AccountRow bare;
  // Only the id is set; the expected "smtp" mode and empty email come from the row's defaults.
  bare.id = 4;
  db.add_account(bare);
}

TEST(Reports, ListAccountsEntries) {
  TestDatabase db;
  MemoryCredentialStore secrets;
  add_mixed_accounts(db, secrets);
  // Declared after the store it refers to, so it is destroyed first.
  ScopedCredentialStore installed(secrets);
  BridgeContext context = context_for(db);
  auto list = list_accounts(context);
  ASSERT_TRUE(list.ok()) << list.error();
  const Json expected = Json::parse(R"({"accounts": [
    {"id": 1, "email": "a@x.com", "displayName": "Ann", "sendingMode": "smtp",
     "fromAddress": "News <news@x.com>", "hasSignature": true, "canSend": true,
     "canRead": true, "sentFolder": "Sent Items"},
    {"id": 2, "email": "b@x.com", "displayName": null, "sendingMode": "Resend",
     "fromAddress": "b@x.com", "hasSignature": false, "canSend": false,
     "canRead": false, "sentFolder": null},
    {"id": 3, "email": "c@x.com", "displayName": null, "sendingMode": "resend",
     "fromAddress": "", "hasSignature": false, "canSend": true,
     "canRead": true, "sentFolder": null},
    {"id": 4, "email": "", "displayName": null, "sendingMode": "smtp",
     "fromAddress": "", "hasSignature": false, "canSend": false,
     "canRead": false, "sentFolder": null}]})");
  EXPECT_EQ(*list, expected) << list->dump(2);
  // Listing has a side effect on the store: resolving account 3 must also file its password under
  // the current name.
  EXPECT_TRUE(secrets.has("vornel", "imap.3")) << "the legacy secret moves on first use";
}

TEST(Reports, DoctorCountsReadableAccounts) {
  TestDatabase db;
  MemoryCredentialStore secrets;
  add_mixed_accounts(db, secrets);
  ScopedCredentialStore installed(secrets);
  BridgeContext context = context_for(db);
  auto report = doctor(context);
  ASSERT_TRUE(report.ok()) << report.error();
  const Json expected = {
      {"ok", true},
      {"vornelHome", display_path(db.home())},
      {"database", display_path(db.database())},
      {"resolvedVia", "VORNEL_HOME"},
      {"accounts", 4},
      {"accountsWithCredentials", 2},
      {"maxRecipients", 3},
      {"bridgeVersion", std::string(kVersion)},
  };
  EXPECT_EQ(*report, expected) << report->dump(2);
}

TEST(Reports, EmptyDatabaseAndLoadFailure) {
  TestDatabase db;
  MemoryCredentialStore secrets;
  ScopedCredentialStore installed(secrets);
  BridgeContext context = context_for(db);
  auto report = doctor(context);
  ASSERT_TRUE(report.ok()) << report.error();
  // No accounts is a successful report with a negative answer, not an error.
  EXPECT_EQ((*report)["ok"], false);
  EXPECT_EQ((*report)["accounts"], 0);
  EXPECT_EQ((*report)["accountsWithCredentials"], 0);
  auto list = list_accounts(context);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(*list, Json({{"accounts", Json::array()}}));

  // The store is already open at this point, so the failure arises while accounts are being loaded
  // and both reports must pass its text on unchanged.
  db.exec("DROP TABLE accounts");
  for (auto* report_fn : {&doctor, &list_accounts}) {
    auto failed = report_fn(context);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "no such table: accounts");
  }
}

}  // namespace
}  // namespace vb
