/*
 * Runs select_account against a real test database, comparing the chosen id or the full error
 * text. One table covers the selector forms over a fixed set of rows; a second test starts from an
 * empty store and then changes the database under the open store. Since the error texts list
 * addresses in load order, the tests fix that order too.
 */
#include "store/accounts.h"

#include <gtest/gtest.h>

#include "../../tests/support/test_db.h"

namespace vb {
namespace {

using test::AccountRow;
using test::TestDatabase;


// Loaded in id order: -3, 4, 5, 6, 7, 8, 12.
void add_accounts(TestDatabase& db) {
  // Inserted out of id order, so the expected messages hold only if loading sorts the rows.
  db.add_account(test::account_row(7, "alice@example.com"));
  db.add_account(test::account_row(-3, "bob@one.org"));
  db.add_account(test::account_row(12, "BOB@two.org"));
  db.add_account(test::account_row(4, "\xC3\x84rger@Beispiel.de"));  // Ärger@
  // This row and the next differ only in case: the full address must pick id 5, while the local
  // part alone is ambiguous.
  db.add_account(test::account_row(5, "dup@x.com"));
  db.add_account(test::account_row(6, "DUP@x.com"));
  db.add_account(test::account_row(8));  // NULL email
}

TEST(SelectAccount, SelectorTable) {
  TestDatabase db;
  add_accounts(db);
  auto store = open_store(db.database());
  ASSERT_TRUE(store.ok()) << store.error();
  const std::string known =
      "Known: bob@one.org, \xC3\x84rger@Beispiel.de, dup@x.com, DUP@x.com, alice@example.com, "
      ", BOB@two.org";
  // The number cases show that sign, leading zeros and surrounding space do not matter, and that
  // the id in the message is the parsed one: "+0099" is reported as 99. The 20-digit case exceeds
  // 64 bits and so gets the address message.
  const struct {
    const char* selector;
    std::int64_t id;      // expected account, or 0 for an error
    std::string message;  // expected error
  } cases[] = {
      {"7", 7, ""},
      {"+7", 7, ""},
      {"007", 7, ""},
      {" 7\n", 7, ""},
      {"-3", -3, ""},
      {"8", 8, ""},
      {"99", 0, "no account with id 99"},
      {"+0099", 0, "no account with id 99"},
      {"alice@example.com", 7, ""},
      {"ALICE@Example.COM", 7, ""},
      {"\xE3\x80\x80" "alice\xE2\x80\x83", 7, ""},  // ideographic space, em space
      {"alice", 7, ""},
      {"bob@TWO.org", 12, ""},
      {"\xC3\xA4rger@beispiel.de", 4, ""},  // ärger@ in lower case
      {"\xC3\x84RGER", 4, ""},              // ÄRGER as a local part
      {"DUP@X.COM", 5, ""},                 // same address twice: the first, no ambiguity
      {"Bob", 0, "Bob is ambiguous \xE2\x80\x94 matches bob@one.org, BOB@two.org"},
      {" dup ", 0, "dup is ambiguous \xE2\x80\x94 matches dup@x.com, DUP@x.com"},
      {"carol", 0, "no account matching carol. " + known},
      {"alice@", 0, "no account matching alice@. " + known},
      {"99999999999999999999", 0, "no account matching 99999999999999999999. " + known},
      {"", 0, "no account given (use --account <email|id>)"},
      {" \t\r\n\xC2\xA0", 0, "no account given (use --account <email|id>)"},
  };
  for (const auto& c : cases) {
    auto account = select_account(*store, c.selector);
    // Id 0 marks an expected error, so no case here can expect an account whose id is 0.
    if (c.id != 0) {
      ASSERT_TRUE(account.ok()) << c.selector << ": " << account.error();
      EXPECT_EQ(account->id, c.id) << c.selector;
    } else {
      ASSERT_FALSE(account.ok()) << c.selector;
      EXPECT_EQ(account.error(), c.message);
    }
  }
}

TEST(SelectAccount, EmptyStoreAndLoadErrors) {
  TestDatabase db;
  auto store = open_store(db.database());
  ASSERT_TRUE(store.ok()) << store.error();
  auto none = select_account(*store, "zed");
  ASSERT_FALSE(none.ok());
  // With no rows the list after "Known: " is empty and the trailing space remains.
  EXPECT_EQ(none.error(), "no account matching zed. Known: ");

  // Rows are read afresh on every call.
  db.add_account(test::account_row(1, "zed@example.com"));
  // The same open store must find a row added after its first lookup.
  EXPECT_TRUE(select_account(*store, "zed").ok());

  db.exec("DROP TABLE accounts");
  auto failed = select_account(*store, "zed");
  ASSERT_FALSE(failed.ok());
  // The database's own message has to come through unchanged, not turned into "no account
  // matching".
  EXPECT_EQ(failed.error(), "no such table: accounts");
}

}  // namespace
}  // namespace vb
