// The organising operations against a scripted server: connections dropped
// right after a command took effect, unusual folder lists, and folder names
// a server could use to smuggle in a command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "../support/servers.h"
#include "../support/test_db.h"
#include "actions/organise.h"
#include "fake_mailbox.h"
#include "mail_account.h"

namespace vb::test {
namespace {

using Texts = std::vector<std::string>;

FakeImap::Options tls_options(FakeImap::Script script) {
  FakeImap::Options options;
  options.script = std::move(script);
  options.tls = true;
  return options;
}

FakeMailbox::Options capabilities(bool move, bool uidplus) {
  FakeMailbox::Options options;
  options.move = move;
  options.uidplus = uidplus;
  return options;
}

FakeMailbox::Options listing(Texts lines) {
  FakeMailbox::Options options;
  options.list_lines = std::move(lines);
  return options;
}

// A FakeMailbox served over implicit TLS, with account row 1 pointing at it
// under a user name of its own (so pooled sessions are never shared).
class FakeAccount {
 public:
  explicit FakeAccount(FakeMailbox::Options options,
                       const std::optional<std::string>& recorded_trash = {})
      : mailbox(std::move(options)),
        server(tls_options([this](const FakeImap::Command& c) { return mailbox.answer(c); })) {
    static std::atomic<int> counter{0};
    email = "fake" + std::to_string(++counter) + "@example.org";
    AccountRow row;
    row.email = email;
    row.imap_host = "localhost";
    row.imap_port = server.port();
    row.imap_security = "ssl";
    row.imap_username = email;
    row.imap_password_enc = "pw";
    db.add_account(row);
    if (recorded_trash) db.add_folder(1, "trash", *recorded_trash);
    auto store = open_store(db.database());
    if (!store) throw std::runtime_error(store.error());
    context = std::make_unique<BridgeContext>(
        BridgeContext{db.home(), db.database(), "test", std::move(store.value())});
  }

  // Command lines the server received, tags removed.
  Texts lines() const {
    Texts out;
    for (const auto& c : server.commands()) out.push_back(c.name + " " + c.args);
    return out;
  }

  FakeMailbox mailbox;
  FakeImap server;
  TestDatabase db;
  std::string email;
  std::unique_ptr<BridgeContext> context;
};

// Subjects of the folder's messages that do not carry \Deleted.
Texts clean_subjects(const FakeMailbox& mailbox, const std::string& folder) {
  Texts out;
  for (const auto& [uid, m] : mailbox.folder(folder)) {
    if (!m.flags.contains("\\Deleted")) out.push_back(m.subject);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct DropCase {
  const char* name;
  bool move;
  bool uidplus;
  const char* drop_after;
  int drops;
};

class DroppedConnection : public ::testing::TestWithParam<DropCase> {};

// Whatever the moment of the drop, the operation answers with a report or an
// error text, every message survives with a copy not flagged \Deleted, and
// the other client's \Deleted message is never removed.
TEST_P(DroppedConnection, NothingIsLost) {
  const DropCase d = GetParam();
  FakeMailbox::Options options = capabilities(d.move, d.uidplus);
  options.drop_after = d.drop_after;
  options.drops = d.drops;
  FakeAccount account(options);
  const std::uint32_t a = account.mailbox.add("INBOX", "a");
  const std::uint32_t b = account.mailbox.add("INBOX", "b");
  account.mailbox.add("INBOX", "other-deleted", {"\\Deleted"});
  account.mailbox.add("INBOX", "keep");

  OpResult result = run_op(move_to_trash(*account.context, account.email, "INBOX", {b, a}, false));
  SCOPED_TRACE(result.ok() ? render_compact(result.value()) : "error: " + result.error());
  if (result.ok()) {
    // A report names every uid exactly once, as moved or as failed.
    std::vector<std::uint32_t> named;
    for (const Json& m : result.value()["moved"]) named.push_back(m["uid"]);
    for (const Json& f : result.value()["failed"]) named.push_back(f["uid"]);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::uint32_t>{a, b}));
  } else {
    EXPECT_EQ(result.error().rfind("imap: ", 0), 0u);
  }

  Texts everywhere = clean_subjects(account.mailbox, "INBOX");
  for (const auto& s : clean_subjects(account.mailbox, "Trash")) everywhere.push_back(s);
  for (const char* subject : {"a", "b", "keep"}) {
    EXPECT_NE(std::find(everywhere.begin(), everywhere.end(), subject), everywhere.end())
        << subject;
  }
  const Texts inbox = account.mailbox.subjects("INBOX");
  EXPECT_NE(std::find(inbox.begin(), inbox.end(), "other-deleted"), inbox.end());
  EXPECT_FALSE(sends_bulk_removal(account.lines(), d.uidplus && !d.move));
}

INSTANTIATE_TEST_SUITE_P(
    Organise, DroppedConnection,
    ::testing::Values(DropCase{"AfterMove", true, true, "UID MOVE", 1},
                      DropCase{"AfterMoveTwice", true, true, "UID MOVE", 2},
                      DropCase{"AfterCopy", false, true, "UID COPY", 1},
                      DropCase{"AfterStore", false, true, "UID STORE", 1},
                      DropCase{"AfterExpunge", false, true, "UID EXPUNGE", 1},
                      DropCase{"AfterCopyNoUidplus", false, false, "UID COPY", 1},
                      DropCase{"AfterStoreNoUidplus", false, false, "UID STORE", 1},
                      DropCase{"AfterStoreTwice", false, true, "UID STORE", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The Trash is found by attribute, then by the recorded path, then by name;
// a \Noselect folder is never chosen. Dry runs, so only the answer matters.
TEST(OrganiseTrashFinder, UsesAttributeThenRecordedPathThenName) {
  const Texts german = {"* LIST (\\HasNoChildren) \"/\" INBOX",
                        "* LIST (\\Noselect \\HasChildren) \"/\" Old",
                        "* LIST (\\Noselect) \"/\" Old/Trash", "* LIST () \"/\" Papierkorb",
                        "* LIST () \"/\" \"Deleted Items\""};
  const Texts marked = {"* LIST () \"/\" INBOX", "* LIST () \"/\" Trash",
                        "* LIST (\\HasNoChildren \\Trash) \"/\" Corbeille"};
  struct Case {
    Texts list;
    std::optional<std::string> recorded;
    std::string expected_to;
  } cases[] = {
      {german, "Papierkorb", "Papierkorb"}, {german, std::nullopt, "Deleted Items"},
      {german, "Gone", "Deleted Items"},    {german, "Old/Trash", "Deleted Items"},
      {marked, "Trash", "Corbeille"},
  };
  for (const Case& c : cases) {
    FakeAccount account(listing(c.list), c.recorded);
    const std::uint32_t uid = account.mailbox.add("INBOX", "x");
    OpResult result = run_op(move_to_trash(*account.context, account.email, "INBOX", {uid}, true));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value()["to"], c.expected_to) << c.recorded.value_or("(none)");
  }

  FakeAccount none(listing({"* LIST () \"/\" INBOX", "* LIST () \"/\" Archive"}));
  OpResult refused = run_op(move_to_trash(*none.context, none.email, "INBOX", {1}, true));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no Trash folder found for " + none.email +
                                 ". Folders: INBOX, Archive. Use move_message with an explicit "
                                 "destination.");
}

// A server that lists a Trash whose name holds CR LF (sent as a literal)
// must not get that name back inside a command.
TEST(OrganiseBadNames, ServerFolderWithLineBreakIsNeverSent) {
  FakeAccount account(listing(
      {"* LIST () \"/\" INBOX", "* LIST (\\Trash) \"/\" {22}\r\nBin\r\nX9 DELETE \"INBOX\""}));
  const std::uint32_t uid = account.mailbox.add("INBOX", "x");

  OpResult result = run_op(move_to_trash(*account.context, account.email, "INBOX", {uid}, false));
  ASSERT_FALSE(result.ok()) << render_compact(result.value());
  for (const auto& c : account.server.commands()) {
    EXPECT_NE(c.name, "DELETE") << c.line;
    EXPECT_NE(c.name, "UID MOVE") << c.line;
    EXPECT_NE(c.name, "UID COPY") << c.line;
    EXPECT_EQ(c.line.find('\n'), std::string::npos) << c.line;
  }
  EXPECT_EQ(account.mailbox.subjects("INBOX"), Texts{"x"});
}

// More uids than one batch move in batches, each reported to the caller; a
// caller that cancels after the first batch stops the move there.
TEST(OrganiseBatches, BulkMovesReportEachBatchAndStopWhenCancelled) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "whole");
    FakeAccount account(capabilities(true, true));
    const std::size_t before = account.mailbox.folder("Archive").size();
    std::vector<std::uint32_t> uids;
    for (int i = 0; i < 120; ++i) uids.push_back(account.mailbox.add("INBOX", "m" + std::to_string(i)));
    std::vector<std::string> reports;
    CallControl* self = nullptr;
    CallControl control([&](const ProgressReport& r) {
      reports.push_back(std::to_string(int(r.done)) + "/" + std::to_string(int(*r.total)) + " " +
                        r.message);
      if (cancel) self->cancel();
    });
    self = &control;
    account.context->control = &control;

    OpResult result = run_op(move_message(*account.context, account.email, "INBOX", "Archive", uids, false));
    std::vector<std::size_t> batches;
    for (const auto& c : account.server.commands()) {
      if (c.name == "UID MOVE") batches.push_back(std::count(c.args.begin(), c.args.end(), ',') + 1);
    }
    if (cancel) {
      EXPECT_EQ(result.error(), kCancelledText);
      EXPECT_EQ(batches, std::vector<std::size_t>{50});
      EXPECT_EQ(reports, Texts{"50/120 messages moved"});
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value()["moved"].size(), 120u);
      EXPECT_EQ(batches, (std::vector<std::size_t>{50, 50, 20}));
      EXPECT_EQ(reports, (Texts{"50/120 messages moved", "100/120 messages moved",
                                "120/120 messages moved"}));
    }
    EXPECT_EQ(account.mailbox.folder("Archive").size(), before + (cancel ? 50 : 120));
  }
}

}  // namespace
}  // namespace vb::test
