// The organising operations against a real Dovecot, checking what ended up
// on the server and which commands reached it.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "../support/fault_proxy.h"
#include "../support/process.h"
#include "actions/organise.h"
#include "common/text.h"
#include "mail_account.h"

namespace vb::test {
namespace {

using Uids = std::vector<std::uint32_t>;
using Texts = std::vector<std::string>;

// Works on its own copy. Used where a test cares which messages are in a folder but not in which
// order they arrived.
Texts sorted(Texts v) {
  std::sort(v.begin(), v.end());
  return v;
}

bool has_flag(const Texts& flags, const std::string& flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// Keeps the given order, so {5, 2} becomes 5,2. The expected commands depend on that, as they must
// repeat the caller's order.
std::string uid_set(const Uids& uids) {
  std::string out;
  for (std::uint32_t uid : uids) out += (out.empty() ? "" : ",") + std::to_string(uid);
  return out;
}

// The date is the Unix time of the Date header that sample_message writes, 14 Nov 2023 22:13:20
// UTC, and the sender is the one it uses. Changing that message means changing this too.
Json summary_of(std::uint32_t uid, const std::string& subject) {
  return Json{{"date", 1700000000},
              {"from", "Ann Example <ann@example.org>"},
              {"subject", subject},
              {"uid", uid}};
}

Json not_found(std::uint32_t uid, const std::string& folder) {
  return Json{{"reason", "not found in " + folder}, {"uid", uid}};
}

// The two switches select the shared server, and method is the text the report must then give for
// how the messages were moved.
struct Variant {
  const char* name;
  bool move;
  bool uidplus;
  const char* method;
};

// The report of moving bravo and alpha (and the absent uid 999) from INBOX
// to the Trash: moved where the server can move, otherwise both left in
// INBOX with the reason.
void expect_bravo_and_alpha_trashed(const Json& r, const Variant& v, std::uint32_t bravo,
                                    std::uint32_t alpha) {
  // The absent uid comes first in the failed list, ahead of messages that were found but could not
  // be fully moved. Without MOVE and UIDPLUS the expected order is therefore 999, bravo, alpha.
  Json failed = Json::array({not_found(999, "INBOX")});
  if (v.move || v.uidplus) {
    // JSON arrays compare in order, so this also checks that bravo, named first by the caller, is
    // reported first although alpha has the lower uid.
    EXPECT_EQ(r["moved"], Json::array({summary_of(bravo, "bravo"), summary_of(alpha, "alpha")}));
  } else {
    EXPECT_EQ(r["moved"], Json::array());
    const std::string reason =
        "copied to Trash and flagged \\Deleted in INBOX, but the server has no UIDPLUS, so the "
        "original was left in INBOX rather than expunging the whole folder";
    failed.push_back(Json{{"reason", reason}, {"uid", bravo}});
    failed.push_back(Json{{"reason", reason}, {"uid", alpha}});
  }
  EXPECT_EQ(r["failed"], failed);
}

class OrganiseOnServer : public ::testing::TestWithParam<Variant> {};

// Alpha and bravo go to the Trash; a message another client flagged
// \Deleted, an untouched one and one already in the Trash must survive.
TEST_P(OrganiseOnServer, TrashMovesOnlyTheNamedMessages) {
  const Variant v = GetParam();
  MailAccount account(shared_dovecot(v.move, v.uidplus));
  const std::uint32_t alpha = account.deliver("INBOX", "alpha");
  const std::uint32_t bravo = account.deliver("INBOX", "bravo");
  const std::uint32_t deleted = account.deliver("INBOX", "deleted-elsewhere", {"\\Deleted"});
  account.deliver("INBOX", "keep");
  const std::uint32_t old = account.deliver("Trash", "already-trashed", {"\\Seen"});

  // The arguments are untidy on purpose. The folder name has blanks and the wrong case, 0 is no
  // valid uid, bravo appears twice and 999 does not exist. What remains to be moved is bravo, then
  // alpha.
  OpResult result = run_op(move_to_trash(account.context(), account.email(), " inbox ",
                                         {bravo, 0, alpha, bravo, 999}, false));
  ASSERT_TRUE(result.ok()) << result.error();
  const Json& r = result.value();
  EXPECT_EQ(r["method"], v.method);
  EXPECT_EQ(r["from"], "INBOX");
  EXPECT_EQ(r["to"], "Trash");
  EXPECT_EQ(r["account"], account.email());

  expect_bravo_and_alpha_trashed(r, v, bravo, alpha);
  const bool really_moved = v.move || v.uidplus;

  // The server: the copies in the Trash carry no \Deleted; the old Trash
  // message and the other client's \Deleted message are untouched.
  EXPECT_EQ(sorted(account.subjects("Trash")), (Texts{"alpha", "already-trashed", "bravo"}));
  for (std::uint32_t uid : account.uids("Trash")) {
    EXPECT_FALSE(has_flag(account.flags("Trash", uid), "\\Deleted"));
  }
  // Compares the whole flag list, so a flag added to the old message would fail here as well as
  // one removed.
  EXPECT_EQ(account.flags("Trash", old), Texts{"\\Seen"});
  EXPECT_TRUE(has_flag(account.flags("INBOX", deleted), "\\Deleted"));
  if (really_moved) {
    EXPECT_EQ(account.subjects("INBOX"), (Texts{"deleted-elsewhere", "keep"}));
  } else {
    // No sorting is needed: the originals never left, so they keep their uids and their delivery
    // order.
    EXPECT_EQ(account.subjects("INBOX"), (Texts{"alpha", "bravo", "deleted-elsewhere", "keep"}));
    EXPECT_TRUE(has_flag(account.flags("INBOX", alpha), "\\Deleted"));
    EXPECT_TRUE(has_flag(account.flags("INBOX", bravo), "\\Deleted"));
  }

  // The commands: the uid set in the caller's order, nothing that could
  // remove other messages.
  const Texts sent = account.commands();
  // Neither 0, the repeated bravo nor the absent 999 may appear in the set that is sent.
  const std::string set = uid_set({bravo, alpha});
  if (v.move) {
    EXPECT_EQ(commands_starting(sent, "UID MOVE"), Texts{"UID MOVE " + set + " \"Trash\""});
    EXPECT_TRUE(commands_starting(sent, "UID COPY").empty());
  } else {
    // Comparing whole lists also proves that each command was sent exactly once, with the complete
    // set and not one uid at a time.
    EXPECT_EQ(commands_starting(sent, "UID COPY"), Texts{"UID COPY " + set + " \"Trash\""});
    EXPECT_EQ(commands_starting(sent, "UID STORE"),
              Texts{"UID STORE " + set + " +FLAGS (\\Deleted)"});
    EXPECT_EQ(commands_starting(sent, "UID EXPUNGE"),
              v.uidplus ? Texts{"UID EXPUNGE " + set} : Texts{});
  }
  // UID EXPUNGE is acceptable only on the route that copies and then expunges by uid. With MOVE
  // there is no reason to send it, and without UIDPLUS it is not available.
  EXPECT_FALSE(sends_bulk_removal(sent, v.uidplus && !v.move));
}

// Moving out and back: another client's \Deleted message in each folder
// stays, and the message comes back with its flags.
TEST_P(OrganiseOnServer, MoveToArchiveAndBackKeepsOtherDeletedMessages) {
  const Variant v = GetParam();
  MailAccount account(shared_dovecot(v.move, v.uidplus));
  const std::uint32_t letter = account.deliver("INBOX", "letter", {"\\Flagged"});
  account.deliver("INBOX", "deleted-inbox", {"\\Deleted"});
  account.deliver("Archive", "deleted-archive", {"\\Deleted"});

  OpResult out =
      run_op(move_message(account.context(), account.email(), "INBOX", "archive", {letter}, false));
  ASSERT_TRUE(out.ok()) << out.error();
  // Uids ascend, so the last one belongs to the message that has just arrived, behind
  // deleted-archive. The move gave it a new uid, which is why letter cannot be used for the way
  // back.
  const std::uint32_t archived = account.uids("Archive").back();
  OpResult back = run_op(
      move_message(account.context(), account.email(), "Archive", "inbox", {archived}, false));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value()["from"], "Archive");
  EXPECT_EQ(back.value()["to"], "INBOX");

  if (v.move || v.uidplus) {
    EXPECT_EQ(out.value()["moved"], Json::array({summary_of(letter, "letter")}));
    EXPECT_EQ(sorted(account.subjects("INBOX")), (Texts{"deleted-inbox", "letter"}));
    EXPECT_EQ(account.subjects("Archive"), Texts{"deleted-archive"});
  } else {
    // Without UIDPLUS each original stays where it was, flagged \Deleted,
    // and a clean copy arrives at each destination.
    EXPECT_EQ(out.value()["moved"], Json::array());
    // The way back ends like the way out: a copy was made, but its original could not be removed,
    // so it is reported as failed.
    EXPECT_EQ(back.value()["failed"].size(), 1u);
    EXPECT_EQ(sorted(account.subjects("INBOX")), (Texts{"deleted-inbox", "letter", "letter"}));
    EXPECT_EQ(sorted(account.subjects("Archive")), (Texts{"deleted-archive", "letter"}));
    EXPECT_TRUE(has_flag(account.flags("INBOX", letter), "\\Deleted"));
  }
  // The message that came back carries its own flags, not \Deleted.
  EXPECT_EQ(account.flags("INBOX", account.uids("INBOX").back()), Texts{"\\Flagged"});
  EXPECT_FALSE(sends_bulk_removal(account.commands(), v.uidplus && !v.move));
}

// Read flags, including on a folder holding another client's \Deleted
// message, which must still be there afterwards.
TEST_P(OrganiseOnServer, MarkReadChangesOnlySeenOnExistingUids) {
  const Variant v = GetParam();
  MailAccount account(shared_dovecot(v.move, v.uidplus));
  const std::uint32_t note = account.deliver("INBOX", "note", {"\\Flagged"});
  const std::uint32_t deleted = account.deliver("INBOX", "deleted-elsewhere", {"\\Deleted"});

  // The repeated note must be reported once, and 0 must appear in neither list. Only 404 counts as
  // a failure, and it does not stop note from being updated.
  OpResult read =
      run_op(mark_read(account.context(), account.email(), "inbox", {note, note, 0, 404}, true));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), (Json{{"account", account.email()},
                                {"folder", "INBOX"},
                                {"seen", true},
                                {"updated", {note}},
                                {"failed", {not_found(404, "INBOX")}}}));
  EXPECT_EQ(sorted(account.flags("INBOX", note)), (Texts{"\\Flagged", "\\Seen"}));

  OpResult unread = run_op(mark_read(account.context(), account.email(), "INBOX", {note}, false));
  ASSERT_TRUE(unread.ok()) << unread.error();
  EXPECT_EQ(unread.value()["seen"], false);
  EXPECT_EQ(account.flags("INBOX", note), Texts{"\\Flagged"});

  // A call in which no uid exists still succeeds with an empty updated list. The command check
  // below expects just two UID STORE commands, so this call must not have sent one.
  OpResult none = run_op(mark_read(account.context(), account.email(), "INBOX", {404}, true));
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none.value()["updated"], Json::array());

  const Texts sent = account.commands();
  EXPECT_EQ(commands_starting(sent, "UID STORE"),
            (Texts{"UID STORE " + std::to_string(note) + " +FLAGS (\\Seen)",
                   "UID STORE " + std::to_string(note) + " -FLAGS (\\Seen)"}));
  EXPECT_EQ(account.subjects("INBOX"), (Texts{"note", "deleted-elsewhere"}));
  EXPECT_TRUE(has_flag(account.flags("INBOX", deleted), "\\Deleted"));
  // Here UID EXPUNGE is forbidden on every variant, because marking messages never has to remove
  // any.
  EXPECT_FALSE(sends_bulk_removal(sent, false));
}

// The three variants cover the three routes: a single UID MOVE; copy, flag and expunge by uid; and
// copy and flag with the original left behind. The variant name becomes part of the test name,
// where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, OrganiseOnServer,
                         ::testing::Values(Variant{"Move", true, true, "MOVE"},
                                           Variant{"UidplusOnly", false, true, "COPY+UID EXPUNGE"},
                                           Variant{"Neither", false, false, "COPY"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
  Variant server;
  const char* command;  // the state-changing command whose connection is cut
  FaultProxy::At at;
  bool forward;
  std::string name;
};

// Combines each variant's state-changing commands with the three cuts: (1 + 3 + 2) commands times
// 3 cuts gives 18 cases. A command belongs in a variant's list only if that route sends it, since
// the test requires the cut to have happened.
std::vector<CutCase> cut_cases() {
  const struct {
    Variant server;
    std::vector<const char*> commands;
  } kinds[] = {
      {{"Move", true, true, "MOVE"}, {"UID MOVE"}},
      {{"UidplusOnly", false, true, "COPY+UID EXPUNGE"}, {"UID COPY", "UID STORE", "UID EXPUNGE"}},
      {{"Neither", false, false, "COPY"}, {"UID COPY", "UID STORE"}},
  };
  const struct {
    const char* name;
    FaultProxy::At at;
    bool forward;
  } cuts[] = {{"CommandLost", FaultProxy::At::Command, false},
              {"AnswerLost", FaultProxy::At::Reply, false},
              {"AfterAnswer", FaultProxy::At::Reply, true}};
  std::vector<CutCase> out;
  for (const auto& kind : kinds) {
    for (const char* command : kind.commands) {
      for (const auto& cut : cuts) {
        std::string name = std::string(kind.server.name) + command + cut.name;
        // Commands contain blanks, which test names may not. UidplusOnly, UID STORE and AnswerLost
        // give UidplusOnlyUIDSTOREAnswerLost.
        std::erase(name, ' ');
        out.push_back({kind.server, command, cut.at, cut.forward, name});
      }
    }
  }
  return out;
}

class MoveWithCutConnection : public ::testing::TestWithParam<CutCase> {};

// Whenever the connection drops around a command that changes mailboxes,
// the bridge looks at the server again and finishes only what is missing:
// the mailboxes and the report end exactly as without the cut. The Trash
// already holds an identical copy of alpha, which must not be taken for
// the one this move makes.
TEST_P(MoveWithCutConnection, EndsAsAnUninterruptedMove) {
  const CutCase c = GetParam();
  MailAccount account(shared_dovecot(c.server.move, c.server.uidplus));
  FaultProxy proxy(account.server().imaps_port(), FaultProxy::Fault{c.command, c.at, c.forward});
  // Only the account row is pointed at the proxy, so the bridge's connections pass through it
  // while the test's own deliveries and readings go to the server object directly. This has to
  // happen before the operation runs.
  account.database().exec("UPDATE accounts SET imap_port = " + std::to_string(proxy.port()));
  const std::uint32_t alpha = account.deliver("INBOX", "alpha");
  const std::uint32_t bravo = account.deliver("INBOX", "bravo");
  const std::uint32_t deleted = account.deliver("INBOX", "deleted-elsewhere", {"\\Deleted"});
  // sample_message builds the same text for the same subject, Message-ID included. Searching the
  // Trash for alpha's Message-ID alone would therefore find this older message.
  account.deliver("Trash", "alpha", {"\\Seen"});

  OpResult result = run_op(
      move_to_trash(account.context(), account.email(), "INBOX", {bravo, alpha, 999}, false));
  // Without this check a case whose command was never cut would pass as an ordinary move and prove
  // nothing.
  EXPECT_TRUE(proxy.fired());
  ASSERT_TRUE(result.ok()) << result.error();
  const Json& r = result.value();
  EXPECT_EQ(r["method"], c.server.method);
  expect_bravo_and_alpha_trashed(r, c.server, bravo, alpha);
  const bool really_moved = c.server.move || c.server.uidplus;

  // Exactly two alphas: one would mean that the older message was mistaken for the new copy, three
  // that the copy was made again after the cut.
  EXPECT_EQ(sorted(account.subjects("Trash")), (Texts{"alpha", "alpha", "bravo"}));
  for (std::uint32_t uid : account.uids("Trash")) {
    EXPECT_FALSE(has_flag(account.flags("Trash", uid), "\\Deleted"));
  }
  EXPECT_TRUE(has_flag(account.flags("INBOX", deleted), "\\Deleted"));
  // Without MOVE and UIDPLUS the originals stay, so both outcomes differ here just as they do on
  // an unbroken connection.
  EXPECT_EQ(account.subjects("INBOX"),
            really_moved ? Texts{"deleted-elsewhere"}
                         : (Texts{"alpha", "bravo", "deleted-elsewhere"}));
  EXPECT_FALSE(sends_bulk_removal(account.commands(), c.server.uidplus && !c.server.move));
}

INSTANTIATE_TEST_SUITE_P(Servers, MoveWithCutConnection, ::testing::ValuesIn(cut_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(OrganiseOnDovecot, DryRunFetchesSummariesOnly) {
  MailAccount account(shared_dovecot(true, true));
  const std::uint32_t seven = account.deliver("INBOX", "seven");

  OpResult trash =
      run_op(move_to_trash(account.context(), account.email(), "INBOX", {seven, 99}, true));
  ASSERT_TRUE(trash.ok()) << trash.error();
  // The whole object is compared, so the report may contain neither method nor moved. Absent uids
  // are already reported in a dry run.
  EXPECT_EQ(trash.value(), (Json{{"account", account.email()},
                                 {"dryRun", true},
                                 {"from", "INBOX"},
                                 {"to", "Trash"},
                                 {"wouldMove", {summary_of(seven, "seven")}},
                                 {"failed", {not_found(99, "INBOX")}}}));
  OpResult move =
      run_op(move_message(account.context(), account.email(), "INBOX", "Archive", {seven}, true));
  ASSERT_TRUE(move.ok()) << move.error();
  EXPECT_EQ(move.value()["to"], "Archive");

  EXPECT_EQ(account.subjects("INBOX"), Texts{"seven"});
  EXPECT_TRUE(account.uids("Trash").empty());
  EXPECT_TRUE(account.uids("Archive").empty());
  for (const std::string& c : account.commands()) {
    // CAPABILITY is on the list because a dry run does not even need to ask how the server could
    // move messages.
    for (const char* banned : {"CAPABILITY", "UID MOVE", "UID COPY", "UID STORE", "EXPUNGE"}) {
      EXPECT_FALSE(starts_with_ascii_ci(c, banned)) << c;
    }
  }
}

TEST(OrganiseOnDovecot, FiveHundredUidsAreAcceptedAndOnlyExistingOnesMove) {
  MailAccount account(shared_dovecot(true, true));
  const std::uint32_t first = account.deliver("INBOX", "first");
  const std::uint32_t second = account.deliver("INBOX", "second");
  // 500 is the largest number accepted in one call; the test of early refusals uses 501.
  Uids uids(500);
  std::iota(uids.rbegin(), uids.rend(), 1);  // 500 down to 1

  OpResult result = run_op(move_to_trash(account.context(), account.email(), "INBOX", uids, false));
  ASSERT_TRUE(result.ok()) << result.error();
  // Two of the 500 uids exist, which leaves 498 failures. The list runs downwards, so second comes
  // before first and the failures start with 500.
  EXPECT_EQ(result.value()["moved"].size(), 2u);
  EXPECT_EQ(result.value()["moved"][0]["uid"], second);
  EXPECT_EQ(result.value()["failed"].size(), 498u);
  EXPECT_EQ(result.value()["failed"][0], not_found(500, "INBOX"));
  EXPECT_EQ(sorted(account.subjects("Trash")), (Texts{"first", "second"}));
  // One command naming only the two existing uids, in the caller's descending order.
  EXPECT_EQ(commands_starting(account.commands(), "UID MOVE"),
            Texts{"UID MOVE " + uid_set({second, first}) + " \"Trash\""});
}

// Refusals that come after the folder listing: each leaves the mailbox as it
// was and sends nothing that changes it.
TEST(OrganiseOnDovecot, RefusalsLeaveTheMailboxAlone) {
  MailAccount account(shared_dovecot(true, true));
  const std::uint32_t mail = account.deliver("INBOX", "mail");
  const std::uint32_t trashed = account.deliver("Trash", "trashed");
  BridgeContext& ctx = account.context();
  const std::string who = account.email();

  struct Case {
    OpResult result;
    std::string expected_start;
  };
  // Written to the connection as it stands, the line break would end the command and start a
  // second one. The name must instead be looked up among the folders and refused like any unknown
  // name.
  const std::string injected = "Archive\r\nX1 DELETE INBOX";
  // The operations run one after another while this array is being built, so all of them have
  // finished before the first check below.
  Case cases[] = {
      {run_op(move_message(ctx, who, "inbox", "INBOX", {mail}, false)),
       "from and to are the same folder (INBOX)"},
      {run_op(move_to_trash(ctx, who, "trash", {trashed}, false)),
       "Trash is the Trash already, and nothing is ever deleted from it here"},
      {run_op(move_to_trash(ctx, who, "TRASH ", {trashed}, true)),
       "Trash is the Trash already, and nothing is ever deleted from it here"},
      {run_op(move_message(ctx, who, "INBOX", "Nowhere", {mail}, false)),
       "no folder Nowhere. Folders: "},
      {run_op(mark_read(ctx, who, " Nowhere ", {mail}, true)), "no folder Nowhere. Folders: "},
      {run_op(move_message(ctx, who, "INBOX", injected, {mail}, false)),
       "no folder " + injected + ". Folders: "},
      {run_op(move_to_trash(ctx, who, "INBOX\nX2 EXPUNGE", {mail}, false)),
       "no folder INBOX\nX2 EXPUNGE. Folders: "},
  };
  // Only the start is compared, because some of these errors go on with the list of folders.
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.ok());
    EXPECT_EQ(c.result.error().substr(0, c.expected_start.size()), c.expected_start);
  }
  EXPECT_NE(cases[3].result.error().find("Trash"), std::string::npos);  // the folder list

  EXPECT_EQ(account.subjects("INBOX"), Texts{"mail"});
  EXPECT_EQ(account.subjects("Trash"), Texts{"trashed"});
  for (const std::string& c : account.commands()) {
    // commands() removes the first word of a line as its tag, so an injected X1 DELETE INBOX
    // arriving as a line of its own would show up here beginning with DELETE.
    for (const char* banned :
         {"UID MOVE", "UID COPY", "UID STORE", "DELETE", "EXPUNGE", "X1", "X2"}) {
      EXPECT_FALSE(starts_with_ascii_ci(c, banned)) << c;
    }
  }
}

// Names with quotes, backslashes, blanks and non-ASCII (listed by the
// server in modified UTF-7) go out quoted, byte for byte as listed.
TEST(OrganiseOnDovecot, FolderNamesAreQuotedAsListed) {
  MailAccount account(shared_dovecot(true, true),
                      {"Say \"hi\"", "Back\\slash", "Deleted Items", "Entw\xc3\xbcrfe"});
  const std::uint32_t one = account.deliver("INBOX", "one");

  // The folder is named in a different case. The report, and the command checked at the end, must
  // use the server's spelling.
  OpResult quoted =
      run_op(move_message(account.context(), account.email(), "INBOX", "say \"HI\"", {one}, false));
  ASSERT_TRUE(quoted.ok()) << quoted.error();
  EXPECT_EQ(quoted.value()["to"], "Say \"hi\"");
  // The target was empty, so the moved message is its first. Every move gives a new uid, which is
  // why it is read again after each step; at() throws if the message did not arrive.
  std::uint32_t uid = account.uids("Say \"hi\"").at(0);

  OpResult slash = run_op(
      move_message(account.context(), account.email(), "Say \"hi\"", "Back\\slash", {uid}, false));
  ASSERT_TRUE(slash.ok()) << slash.error();
  uid = account.uids("Back\\slash").at(0);

  OpResult spaced = run_op(move_message(account.context(), account.email(), "Back\\slash",
                                        "deleted items", {uid}, false));
  ASSERT_TRUE(spaced.ok()) << spaced.error();
  uid = account.uids("Deleted Items").at(0);

  // A folder is found only under the name the server lists. The UTF-8 spelling is refused, while
  // the listed form, with &APw- for the u with two dots, is accepted just below.
  OpResult decoded = run_op(move_message(account.context(), account.email(), "Deleted Items",
                                         "Entw\xc3\xbcrfe", {uid}, false));
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().rfind("no folder Entw\xc3\xbcrfe. Folders: ", 0), 0u);
  OpResult encoded = run_op(move_message(account.context(), account.email(), "Deleted Items",
                                         "Entw&APw-rfe", {uid}, false));
  ASSERT_TRUE(encoded.ok()) << encoded.error();
  // The test's own reader takes the UTF-8 name, so this confirms that both spellings mean the same
  // folder.
  EXPECT_EQ(account.subjects("Entw\xc3\xbcrfe"), Texts{"one"});

  const Texts moves = commands_starting(account.commands(), "UID MOVE");
  // Five moves were asked for and one was refused, so four commands are expected. This must be an
  // ASSERT, because the lines below index the list.
  ASSERT_EQ(moves.size(), 4u);
  // Freed of the C++ escapes, the command must contain "Say \"hi\"": quotes inside the name get a
  // backslash. In the next check the backslash itself is doubled.
  EXPECT_NE(moves[0].find(" \"Say \\\"hi\\\"\""), std::string::npos) << moves[0];
  EXPECT_NE(moves[1].find(" \"Back\\\\slash\""), std::string::npos) << moves[1];
  EXPECT_NE(moves[2].find(" \"Deleted Items\""), std::string::npos) << moves[2];
  EXPECT_NE(moves[3].find(" \"Entw&APw-rfe\""), std::string::npos) << moves[3];
}

// Checks that fail before the folder listing never reach the network: the
// account points at a port where nothing listens, so any connection attempt
// would turn into a connection error instead of the expected text.
TEST(OrganiseChecks, RefuseBeforeAnyConnection) {
  // Uses a bare database instead of a MailAccount, since no server takes part in these checks.
  TestDatabase db;
  AccountRow with_password;
  with_password.email = "me@example.org";
  with_password.imap_host = "127.0.0.1";
  with_password.imap_port = free_loopback_port();
  with_password.imap_username = "me";
  with_password.imap_password_enc = "pw";
  // Copied from the first row so that the two differ only in id, address and the missing password.
  AccountRow without_password = with_password;
  without_password.id = 2;
  without_password.email = "nopw@example.org";
  without_password.imap_password_enc.reset();
  db.add_account(with_password);
  db.add_account(without_password);
  auto store = open_store(db.database());
  ASSERT_TRUE(store.ok()) << store.error();
  BridgeContext ctx{db.home(), db.database(), "test", std::move(store.value())};

  // One more than the limit, all distinct and none zero, so the count alone can cause the refusal.
  Uids five_hundred_one(501);
  std::iota(five_hundred_one.begin(), five_hundred_one.end(), 1);
  const std::string limit = "501 uids exceeds the limit of 500 per call; split the list";
  const std::string no_password =
      "no IMAP password stored for nopw@example.org \xe2\x80\x94 "
      "open the account in Vornel and save it once";
  struct Case {
    OpResult result;
    std::string expected;
  };
  // The cases also fix the order of the checks. A list holding only zeros counts as empty, because
  // zeros are dropped first. For the account without a password the uid list is empty as well, yet
  // the password error must win. Accounts are given by address or by id, and dry runs are refused
  // like real ones.
  Case cases[] = {
      {run_op(move_to_trash(ctx, "me@example.org", "INBOX", {0, 0}, false)), "uids is required"},
      {run_op(move_message(ctx, "1", "INBOX", "Archive", {}, true)), "uids is required"},
      {run_op(mark_read(ctx, "me@example.org", "INBOX", {0}, true)), "uids is required"},
      {run_op(move_to_trash(ctx, "me@example.org", "INBOX", five_hundred_one, true)), limit},
      {run_op(move_message(ctx, "me@example.org", "INBOX", "Archive", five_hundred_one, false)),
       limit},
      {run_op(mark_read(ctx, "me@example.org", "INBOX", five_hundred_one, false)), limit},
      {run_op(move_to_trash(ctx, "nopw@example.org", "INBOX", {}, false)), no_password},
      {run_op(mark_read(ctx, "2", "INBOX", {}, true)), no_password},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.ok());
    // The whole text is compared here, so a connection error could not pass as the expected
    // refusal.
    EXPECT_EQ(c.result.error(), c.expected);
  }
}

}  // namespace
}  // namespace vb::test
