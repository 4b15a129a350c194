/*
 * Runs the store's functions against real SQLite files. Each test builds its own TestDatabase,
 * shapes tables and rows with raw SQL, opens a Store on the same file and compares what comes
 * back, so the tests share no state and can run in any order. Some change the schema before
 * opening, to show that errors surface at the first read, and some afterwards, to show what an
 * already open Store then answers. The last ones cover copies, threads, a locked database and a
 * Store that has been moved from.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "../../tests/support/test_db.h"
#include "store/special_use.h"

namespace vb {
namespace {

using test::AccountRow;
using test::TestDatabase;


// Replaces `accounts` by a table without declared column types, so every
// value keeps the storage class it was inserted with.
void make_accounts_untyped(TestDatabase& db) {
  // A column without a declared type has no affinity, so '993' stays text and 7.0 stays a real
  // number instead of becoming integers. The id column also loses its key, which lets it hold NULL
  // or text. Dropping the table discards its rows, so call this before inserting any.
  db.exec(
      "DROP TABLE accounts;"
      "CREATE TABLE accounts (id, email, display_name, imap_host, imap_port, imap_security,"
      " imap_username, imap_password_enc, smtp_mode, smtp_host, smtp_port, smtp_security,"
      " smtp_username, smtp_password_enc, resend_api_key_enc, resend_from_address,"
      " signature_html, sort_order);");
}

// The ASSERT macros return without a value and so do not compile in a function that returns a
// Store; a failed open is reported with EXPECT.
Store open_ok(const TestDatabase& db) {
  auto store = open_store(db.database());
  EXPECT_TRUE(store.ok()) << store.error();
  return std::move(store.value());
}

// The quotes keep a present but empty string ('') apart from a missing one (absent). The number
// overload needs none.
std::string opt(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "absent"; }
std::string opt(const std::optional<std::uint16_t>& v) {
  return v ? std::to_string(*v) : "absent";
}

TEST(StoreColumns, EveryStorageClassConverts) {
  using Get = std::function<std::string(const Account&)>;
  // Renders one field of an Account as text, so that strings, ports and optional values fit one
  // table of expected results.
  const std::map<std::string, Get> fields = {
      {"email", [](const Account& a) { return "'" + a.email + "'"; }},
      {"display_name", [](const Account& a) { return opt(a.display_name); }},
      {"imap_security", [](const Account& a) { return "'" + a.imap_security + "'"; }},
      {"smtp_mode", [](const Account& a) { return "'" + a.smtp_mode + "'"; }},
      {"signature_html", [](const Account& a) { return opt(a.signature_html); }},
      {"imap_port", [](const Account& a) { return std::to_string(a.imap_port); }},
      {"smtp_port", [](const Account& a) { return opt(a.smtp_port); }},
  };
  // A case sets one column of one row; all others but the id stay NULL, so the load also has to
  // accept NULL there. For text columns, numbers become their shortest plain form (3.0 gives '3'),
  // spaces are kept, and bytes that are not UTF-8 become U+FFFD: in X'41C328' the middle byte
  // lacks its continuation, so it alone is replaced and the '(' after it survives.
  const struct {
    const char* column;
    // Pasted into the INSERT as an SQL expression, so its spelling picks the storage class: '587'
    // is text, 587.9 real, X'35' a blob.
    const char* sql_value;
    // The field as rendered by `fields`. Ports keep the low 16 bits of the number: 70000 - 65536 =
    // 4464, and -1 gives 65535. Fractions are cut off (143.99 gives 143). Text that is no integer
    // or is too large, and blobs, count as no value: 993 for imap_port, absent for smtp_port.
    const char* expected;
  } cases[] = {
      {"email", "NULL", "''"},
      {"display_name", "NULL", "absent"},
      {"imap_security", "NULL", "'ssl'"},
      {"smtp_mode", "NULL", "'smtp'"},
      {"email", "42", "'42'"},
      {"email", "-7", "'-7'"},
      {"email", "3.0", "'3'"},
      {"display_name", "0.25", "'0.25'"},
      {"display_name", "1e20", "'100000000000000000000'"},
      {"display_name", "'  Ann  '", "'  Ann  '"},
      {"display_name", "''", "''"},
      {"signature_html", "X'3C623EFF3C2F623E'", "'<b>\xEF\xBF\xBD</b>'"},
      {"signature_html", "CAST(X'41C328' AS TEXT)", "'A\xEF\xBF\xBD('"},
      {"imap_port", "NULL", "993"},
      {"imap_port", "'abc'", "993"},
      {"imap_port", "' 993'", "993"},
      {"imap_port", "'+995'", "995"},
      {"imap_port", "'-1'", "65535"},
      {"imap_port", "'99999999999999999999'", "993"},
      {"imap_port", "0", "0"},
      {"imap_port", "70000", "4464"},
      {"imap_port", "-1", "65535"},
      {"imap_port", "143.99", "143"},
      {"imap_port", "1e300", "65535"},
      {"imap_port", "X'3939'", "993"},
      {"smtp_port", "NULL", "absent"},
      {"smtp_port", "587.9", "587"},
      {"smtp_port", "'587'", "587"},
      {"smtp_port", "'5 87'", "absent"},
      {"smtp_port", "X'35'", "absent"},
  };
  TestDatabase db;
  make_accounts_untyped(db);
  int id = 0;
  // Ids count up from 1 in the order of the table and sort_order stays NULL, so the load returns
  // case i at index i with id i + 1.
  for (const auto& c : cases) {
    db.exec("INSERT INTO accounts (id, " + std::string(c.column) + ") VALUES (" +
            std::to_string(++id) + ", " + c.sql_value + ")");
  }
  Store store = open_ok(db);
  auto accounts = load_accounts(store);
  ASSERT_TRUE(accounts.ok()) << accounts.error();
  // Must stop the test on a mismatch, because the loop below uses the account's index to read
  // `cases`.
  ASSERT_EQ(accounts->size(), std::size(cases));
  for (std::size_t i = 0; i < accounts->size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ((*accounts)[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(fields.at(c.column)((*accounts)[i]), c.expected) << c.column << " = " << c.sql_value;
  }
}

TEST(StoreColumns, IdMustBeStoredAsInteger) {
  // One bad id fails the whole load, wherever its row sorts. SQLite orders NULL before numbers,
  // then text, then blobs, so the NULL id is met before the good row and the other three after it;
  // even then the good account is not returned as a partial list.
  for (const char* bad_id : {"'7'", "7.0", "X'07'", "NULL"}) {
    TestDatabase db;
    make_accounts_untyped(db);
    db.exec("INSERT INTO accounts (id, email) VALUES (1, 'good@example.com')");
    db.exec("INSERT INTO accounts (id, email) VALUES (" + std::string(bad_id) + ", 'bad@x')");
    Store store = open_ok(db);
    auto accounts = load_accounts(store);
    ASSERT_FALSE(accounts.ok()) << bad_id;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the part naming the storage class is left open.
    EXPECT_EQ(accounts.error().rfind("datatype mismatch: column 0 (id) holds ", 0), 0u)
        << accounts.error();
  }
}

TEST(StoreLoad, OrdersBySortOrderThenId) {
  TestDatabase db;
  db.add_account(test::account_row(5, "e5", 1));
  db.add_account(test::account_row(3, "e3", 1));
  db.add_account(test::account_row(1, "e1", 2));
  db.add_account(test::account_row(9, "e9"));
  db.add_account(test::account_row(-2, "e-2", 1));
  Store store = open_ok(db);
  auto accounts = load_accounts(store);
  ASSERT_TRUE(accounts.ok()) << accounts.error();
  std::vector<std::int64_t> ids;
  for (const auto& a : *accounts) ids.push_back(a.id);
  // Account 9, added without a sort order, comes first. The three with sort order 1 follow by id
  // as numbers (-2, 3, 5), and account 1 with sort order 2 is last although its id is lower than
  // three of theirs.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{9, -2, 3, 5, 1}));
}

TEST(StoreLoad, DatabaseErrorsComeBackUnchanged) {
  // The messages are SQLite's own, with no prefix added. Account has no field for sort_order, but
  // the load still needs the column for its ordering.
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"DROP TABLE accounts", "no such table: accounts"},
      {"ALTER TABLE accounts DROP COLUMN signature_html", "no such column: signature_html"},
      {"ALTER TABLE accounts DROP COLUMN sort_order", "no such column: sort_order"},
  };
  for (const auto& c : cases) {
    TestDatabase db;
    db.exec(c.sql);
    // Opening succeeds even with the table gone; only the load looks at the schema.
    Store store = open_ok(db);
    auto accounts = load_accounts(store);
    ASSERT_FALSE(accounts.ok());
    EXPECT_EQ(accounts.error(), c.message);
  }
}

TEST(StoreOpen, MissingOrForeignFiles) {
  TestDatabase db;
  const auto missing = db.home() / "vornel-files" / "nothing.db";
  auto opened = open_store(missing);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "open " + missing.string() + ": unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(missing)) << "open must never create the file";

  const auto junk = db.home() / "junk.db";
  std::ofstream(junk) << "this is not an SQLite database, just some text padding it out\n";
  // SQLite reads the file's header with the first statement, not on opening, so a foreign file
  // opens and then fails in load_accounts. The folder lookup turns the same error into nothing.
  auto store = open_store(junk);
  ASSERT_TRUE(store.ok()) << store.error();
  auto accounts = load_accounts(*store);
  ASSERT_FALSE(accounts.ok());
  EXPECT_EQ(accounts.error(), "file is not a database");
  EXPECT_EQ(special_use_folder(*store, 1, "sent"), std::nullopt);
}

TEST(StoreSpecialUse, PathOrNothing) {
  TestDatabase db;
  db.add_folder(1, "sent", "Sent Items");
  db.add_folder(1, "trash", "Deleted");
  db.add_folder(2, "sent", "Gesendet");
  // A row whose path is NULL has to give the same answer as no row at all, and the numeric path
  // below has to come back as text.
  db.exec("INSERT INTO folders (account_id, special_use, path) VALUES (3, 'sent', NULL)");
  db.exec("INSERT INTO folders (account_id, special_use, path) VALUES (4, 'sent', 12)");
  db.add_folder(5, "sent", "x' OR '1'='1");
  Store store = open_ok(db);
  EXPECT_EQ(special_use_folder(store, 1, "sent"), "Sent Items");
  EXPECT_EQ(special_use_folder(store, 1, "trash"), "Deleted");
  EXPECT_EQ(special_use_folder(store, 2, "sent"), "Gesendet");
  EXPECT_EQ(special_use_folder(store, 2, "trash"), std::nullopt);
  EXPECT_EQ(special_use_folder(store, 3, "sent"), std::nullopt);
  EXPECT_EQ(special_use_folder(store, 4, "sent"), "12");
  // Pasted between quotes in the SQL, this value would make the condition true for any row, and
  // account 1 has rows to return. Passed as a plain value it matches none. The next check reads
  // the same text back as a path, unchanged.
  EXPECT_EQ(special_use_folder(store, 1, "x' OR '1'='1"), std::nullopt);
  EXPECT_EQ(special_use_folder(store, 5, "sent"), "x' OR '1'='1");

  // The lookup has run on this Store and kept its prepared statement, so this covers a statement
  // whose table disappears between two uses.
  db.exec("DROP TABLE folders");
  EXPECT_EQ(special_use_folder(store, 1, "sent"), std::nullopt);
}

// The all-accounts lookup answers exactly as the one-account lookup does,
// also where an account has several rows (the first stored wins, even a
// NULL one) and where rows of different accounts interleave.
TEST(StoreSpecialUse, AllAccountsAtOnceAgreeWithOneAtATime) {
  // Account 1 has two "sent" rows around rows of other accounts, and account 3 has a NULL path
  // before a real one.
  TestDatabase db;
  db.add_folder(7, "sent", "Seven");
  db.add_folder(1, "sent", "First");
  db.add_folder(2, "trash", "Bin");
  db.exec("INSERT INTO folders (account_id, special_use, path) VALUES (3, 'sent', NULL)");
  db.add_folder(1, "sent", "Second");
  db.add_folder(3, "sent", "Later");
  db.exec("INSERT INTO folders (account_id, special_use, path) VALUES (4, 'sent', 12)");
  db.add_folder(1, "trash", "Deleted");
  Store store = open_ok(db);
  for (const std::string use : {"sent", "trash", "drafts"}) {
    const auto all = special_use_folders(store, use);
    // The range includes ids without any row (0, 5, 6, 8), and "drafts" has no row for any
    // account.
    for (std::int64_t id = 0; id <= 8; ++id) {
      const auto found = all.find(id);
      // An account missing from the map and one mapped to a NULL path both count as nothing here,
      // as the single lookup cannot tell them apart.
      EXPECT_EQ(found == all.end() ? std::nullopt : found->second,
                special_use_folder(store, id, use))
          << use << " " << id;
    }
  }
  const auto sent = special_use_folders(store, "sent");
  // Six "sent" rows give four entries, one per account.
  EXPECT_EQ(sent.size(), 4u);  // 1, 3, 4, 7
  EXPECT_EQ(sent.at(1), "First");
  // at() throws for a missing key, so this also proves that account 3 has an entry, one that holds
  // nothing.
  EXPECT_EQ(sent.at(3), std::nullopt);

  db.exec("DROP TABLE folders");
  EXPECT_TRUE(special_use_folders(store, "sent").empty());
}

// Copies share one connection, which stays open while any copy lives; uses
// from several threads at once take turns (the shared lookup statement
// would give wrong answers, or crash, if two threads stepped it at once).
TEST(StoreSharing, CopiesShareOneConnectionSafelyAcrossThreads) {
  TestDatabase db;
  db.add_account(test::account_row(1, "a@example.test"));
  db.add_folder(1, "sent", "Sent Items");
  db.add_folder(1, "trash", "Deleted");
  std::optional<Store> original = open_ok(db);
  Store copy = *original;
  // Destroys the Store that opened the connection; from here on only copies keep it open.
  original.reset();
  // Takes its own copy of the Store, and each thread gets a further copy of the lambda. It is
  // mutable because the store functions take a non-const Store.
  auto worker = [copy](const char* use, const char* expected) mutable {
    int wrong = 0;
    for (int i = 0; i < 300; ++i) {
      if (special_use_folder(copy, 1, use) != expected) ++wrong;
      if (!load_accounts(copy).ok()) ++wrong;
    }
    return wrong;
  };
  // The explicit policy matters: by default the call may be deferred until get(), and the two
  // workers would then run one after the other.
  auto sent = std::async(std::launch::async, worker, "sent", "Sent Items");
  auto trash = std::async(std::launch::async, worker, "trash", "Deleted");
  EXPECT_EQ(sent.get(), 0);
  EXPECT_EQ(trash.get(), 0);
  EXPECT_EQ(special_use_folder(copy, 1, "sent"), "Sent Items");
}

// Another connection holds an exclusive lock for about a second; the load
// waits for it instead of failing with "database is locked".
TEST(StoreBusy, LoadWaitsForAnotherWriter) {
  TestDatabase db;
  db.add_account(test::account_row(1, "a@example.com"));
  Store store = open_ok(db);
  std::promise<void> locked;
  std::thread holder([&db, &locked] {
    sqlite3* other = nullptr;
    sqlite3_open(db.database().c_str(), &other);
    sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO accounts (id, email) VALUES (2, 'b@x')",
                 nullptr, nullptr, nullptr);
    locked.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  });
  // Without this wait the load could run before the other connection has its lock, and nothing
  // would be tested.
  locked.get_future().wait();
  auto accounts = load_accounts(store);
  // Join before the ASSERT, which may return early: destroying a thread that is still joinable
  // ends the process.
  holder.join();
  ASSERT_TRUE(accounts.ok()) << accounts.error();
  // Two accounts show that the load read after the other connection's COMMIT; a read before it
  // would have found one.
  EXPECT_EQ(accounts->size(), 2u);
}

TEST(StoreLifetime, MovedFromStoreFailsCleanly) {
  TestDatabase db;
  Store store = open_ok(db);
  Store other = std::move(store);
  EXPECT_TRUE(load_accounts(other).ok());
  // The move left this Store without a connection, so it must report an error or nothing instead
  // of using a null handle, while `other` keeps working.
  EXPECT_FALSE(load_accounts(store).ok());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(special_use_folder(store, 1, "sent"), std::nullopt);
}

}  // namespace
}  // namespace vb
