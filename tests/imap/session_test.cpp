// The IMAP client against a private Dovecot: TLS and STARTTLS, certificate
// checks, login failures, and the exact commands every operation sends (read
// back from the server's record of client input).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>

#include "../support/fake_imap.h"
#include "../support/process.h"
#include "../support/servers.h"
#include "common/runtime.h"
#include "imap/operation_steps.h"
#include "imap/operations.h"
#include "imap/pool.h"
#include "imap/session.h"

namespace vb {
namespace {

using test::Dovecot;
using test::DovecotOptions;

ImapSettings settings_for(std::uint16_t port, std::string user, std::string password = "pw",
                          ImapSecurity security = ImapSecurity::Ssl,
                          std::string host = "localhost") {
  ImapSettings s;
  s.host = std::move(host);
  s.username = std::move(user);
  s.password = Secret(std::move(password));
  s.port = port;
  s.security = security;
  return s;
}

// Opens a session and runs one operation on it, outside the pool.
template <class T>
Result<T> on_new_session(const ImapSettings& settings, SessionOperation<T> operation) {
  // The coroutine lambda captures nothing and takes both arguments by value, so its frame owns
  // them across every suspension. The session is a local of that frame too: each call logs in
  // anew, and no selected folder carries over to the next call.
  return run_sync([](ImapSettings s, SessionOperation<T> op) -> Task<Result<T>> {
    auto session = co_await connect_and_login(std::move(s));
    // A failed connect or login comes back through the same Result as a failed operation, so
    // callers tell them apart only by the error text.
    if (!session.ok()) co_return Err(session.error());
    co_return co_await op(**session);
  }(settings, std::move(operation)));
}

// Success becomes the plain text "ok", so a test that expects an error text fails with a readable
// comparison instead of reading an error that isn't there.
template <class T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().text();
}

// The subject doubles as the local part of the Message-ID, so distinct subjects give distinct ids.
// Lines end in CRLF, which lets a test compare a fetched body byte for byte and use size() as the
// literal length of an APPEND.
std::string message(const std::string& subject) {
  return "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: " + subject +
         "\r\nDate: Mon, 7 Jul 2025 10:00:00 +0000\r\nMessage-ID: <" + subject +
         "@example.com>\r\n\r\nHello " + subject + "\r\n";
}

// One server and one mailbox set serve the whole suite, so whatever a test delivers stays there
// for the tests after it. Tests that write uids or sequence numbers into expected commands rely on
// no other test delivering to that folder first.
class ImapSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // new_input() depends on rawlog, since it reads the server's record of what the client sent.
    server_ = new Dovecot(DovecotOptions{.rawlog = true});
    // The space in the password and the space and quote in the folder names make the client quote
    // and escape its arguments; plain names would pass even if it didn't.
    server_->add_user("alice", "wonder land", {"Deleted Items", "we\"ird"});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Client input recorded since the test started.
  std::string new_input() {
    // The record covers the user's connections since the server started, so seen_ marks how far it
    // has been read. With 500 bytes seen and 620 recorded, the call returns the last 120 and moves
    // seen_ to 620. The min keeps substr from throwing if the record is ever shorter than seen_.
    std::string all = server_->client_input("alice");
    std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }
  // Each test gets a new fixture object with seen_ at 0, while the server's record lives on. This
  // discarded read skips the input of earlier tests.
  void SetUp() override { new_input(); }

  ImapSettings alice() const { return settings_for(server_->imaps_port(), "alice", "wonder land"); }

  static Dovecot* server_;
  std::size_t seen_ = 0;
};
Dovecot* ImapSessionTest::server_ = nullptr;

TEST_F(ImapSessionTest, LogsInOverImplicitTlsAndStartTls) {
  // The server only knows alice on TLS connections, so a login that worked
  // on the plain port proves STARTTLS ran first.
  for (auto [port, security] : {std::pair{server_->imaps_port(), ImapSecurity::Ssl},
                                std::pair{server_->starttls_port(), ImapSecurity::StartTls}}) {
    for (std::string host : {"localhost", "127.0.0.1"}) {
      auto folders = on_new_session<std::vector<FolderInfo>>(
          settings_for(port, "alice", "wonder land", security, host), list_mailboxes);
      ASSERT_TRUE(folders.ok()) << error_text(folders);
      std::vector<std::string> names;
      for (const auto& f : *folders) names.push_back(f.name);
      for (std::string expected : {"INBOX", "Sent", "Trash", "Archive", "Drafts", "Junk",
                                   "Deleted Items", "we\"ird"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
      }
    }
  }
  // The trailing CR pins the end of the command, so a LIST with further arguments would not match.
  EXPECT_NE(new_input().find("LIST \"\" *\r"), std::string::npos);
}

TEST_F(ImapSessionTest, ConnectionFailuresHaveTheirKindsAndTexts) {
  struct Case {
    ImapSettings settings;
    std::string prefix;
  };
  std::uint16_t closed_port = test::free_loopback_port();
  // Only the start of each text is compared, because the handshake failure ends in wording this
  // test leaves open. That case speaks TLS at once to the port that expects plain text first. The
  // user name with CR LF would start a second command if it were sent as it is.
  const std::vector<Case> cases = {
      {settings_for(server_->imaps_port(), "alice", "wrong"),
       "imap: login: NO [AUTHENTICATIONFAILED] Authentication failed."},
      {settings_for(server_->imaps_port(), "alice", "x", ImapSecurity::None),
       "config: Plain IMAP is not supported \u2014 choose SSL or STARTTLS"},
      {settings_for(server_->starttls_port(), "alice", "wonder land"), "imap: tls handshake: "},
      {settings_for(closed_port, "alice", "x"), "io: Connection refused"},
      {settings_for(server_->imaps_port(), "alice\r\nA1 LOGOUT", "x"),
       "config: the IMAP user name or password holds a control character"},
  };
  for (const auto& c : cases) {
    auto r = run_sync(connect_and_login(c.settings));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text().substr(0, c.prefix.size()), c.prefix);
  }
}

TEST_F(ImapSessionTest, RefusesCertificatesForOtherNamesOrFromUnknownAuthorities) {
  const auto& pki = test::test_pki();
  struct Case {
    std::filesystem::path cert, key;
    std::string host, reason;
  };
  // The first two cases use the same certificate and differ only in the host, so they separate the
  // DNS name check from the IP address check. The third has the issuer unknown to the client.
  for (const auto& c : std::vector<Case>{
           {pki.wrong_host_cert, pki.wrong_host_key, "localhost", "(hostname mismatch)"},
           {pki.wrong_host_cert, pki.wrong_host_key, "127.0.0.1", "(IP address mismatch)"},
           {pki.untrusted_cert, pki.untrusted_key, "localhost", "(unable to get local issuer certificate)"}}) {
    test::FakeImap fake({.tls = true, .cert = c.cert, .key = c.key});
    auto r = run_sync(connect_and_login(settings_for(fake.port(), "u", "p", ImapSecurity::Ssl,
                                                     c.host)));
    ASSERT_FALSE(r.ok());
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(r.error().text().rfind("imap: tls handshake: certificate verify failed", 0), 0u)
        << r.error().text();
    EXPECT_NE(r.error().text().find(c.reason), std::string::npos) << r.error().text();
    EXPECT_TRUE(fake.commands().empty());  // the password never left
  }
}

TEST_F(ImapSessionTest, FetchOperationsSendTheirCommandsAndBuildSummaries) {
  // These are the first messages in the folder, so their uids and sequence numbers are both 1, 2
  // and 3, as the literal commands at the end of the test require.
  std::uint32_t u1 = server_->deliver("alice", "Deleted Items", message("one"));
  std::uint32_t u2 = server_->deliver("alice", "Deleted Items", message("two"), {"\\Seen"});
  std::uint32_t u3 = server_->deliver("alice", "Deleted Items", message("three"));
  std::string raw = message("raw");
  std::uint32_t u4 = server_->deliver("alice", "we\"ird", raw);
  const std::string folder = "Deleted Items";

  // Asking for 2 of 3 messages gives the sequence range 2:3. The summaries come back oldest first,
  // so index 0 is u2 and index 1 is u3.
  auto newest = on_new_session<std::vector<MessageSummary>>(
      alice(), [&](ImapSession& s) { return fetch_newest(s, folder, 2); });
  ASSERT_TRUE(newest.ok()) << error_text(newest);
  ASSERT_EQ(newest->size(), 2u);
  EXPECT_EQ((*newest)[0].uid, u2);
  EXPECT_EQ((*newest)[1].uid, u3);
  EXPECT_EQ((*newest)[1].subject, "three");
  const auto& flags = (*newest)[0].flags;
  EXPECT_NE(std::find(flags.begin(), flags.end(), "\\Seen"), flags.end());

  // The limit of 5 exceeds the matches, so both unseen messages, u1 and u3, are returned. It also
  // shows that listing u3 above did not mark it as read.
  auto unread = on_new_session<std::vector<MessageSummary>>(
      alice(), [&](ImapSession& s) { return fetch_unread(s, folder, 5); });
  ASSERT_TRUE(unread.ok()) << error_text(unread);
  ASSERT_EQ(unread->size(), 2u);

  auto some = on_new_session<std::vector<MessageSummary>>(
      alice(), [&](ImapSession& s) { return fetch_summaries(s, folder, {u3, u1}); });
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some->size(), 2u);

  auto body = on_new_session<std::string>(
      alice(), [&](ImapSession& s) { return fetch_message(s, "we\"ird", u4); });
  ASSERT_TRUE(body.ok()) << error_text(body);
  EXPECT_EQ(*body, raw);
  // The body was fetched with BODY.PEEK[], which leaves \Seen alone; a plain BODY[] fetch would
  // set it.
  auto peeked = server_->flags("alice", "we\"ird", u4);
  EXPECT_EQ(std::find(peeked.begin(), peeked.end(), "\\Seen"), peeked.end());

  std::string input = new_input();
  const std::string items = steps::kSummaryItems;
  // The uids appear as 3,1 because the client keeps the caller's order. Each line is searched for
  // separately, so the order of the commands is not checked here.
  for (const std::string& line : std::vector<std::string>{
           "SELECT \"Deleted Items\"\r", "FETCH 2:3 " + items + "\r", "UID SEARCH UNSEEN\r",
           "UID FETCH 3,1 " + items + "\r", "SELECT \"we\\\"ird\"\r", "UID FETCH 1 BODY.PEEK[]\r"}) {
    EXPECT_NE(input.find(line), std::string::npos) << line << "\n" << input;
  }
}

TEST_F(ImapSessionTest, OperationFailuresNameTheirStep) {
  struct Case {
    SessionOperation<std::string> op;
    std::string text;
  };
  // Reduces tasks with different result types, including a bare Status, to one string result so
  // that all cases fit one table. The value itself is dropped and only the error matters.
  auto as_text = [](auto task) -> Task<Result<std::string>> {
    auto r = co_await std::move(task);
    if (!r.ok()) co_return Err(r.error());
    co_return std::string("ok");
  };
  // A server skips an unknown uid in UID FETCH without an error, so the first text comes from the
  // client and carries no NO. The name with CR LF is refused before anything of it is sent, which
  // the check after the loop confirms.
  const std::vector<Case> cases = {
      {[&](ImapSession& s) { return as_text(fetch_message(s, "INBOX", 4000)); },
       "imap: no body for UID 4000"},
      {[&](ImapSession& s) { return as_text(fetch_newest(s, "Nope", 1)); },
       "imap: select Nope: NO Mailbox doesn't exist: Nope"},
      {[&](ImapSession& s) { return as_text(fetch_summaries(s, "a\r\nb", {1})); },
       "imap: select a\r\nb: argument holds CR, LF or NUL and cannot be sent"},
      {[&](ImapSession& s) {
         return as_text(append_message(s, "Nope", "Subject: x\r\n\r\n", {"\\Seen"}));
       },
       "imap: append to Nope: NO [TRYCREATE] Mailbox doesn't exist: Nope"},
  };
  for (const auto& c : cases) {
    auto r = on_new_session<std::string>(alice(), c.op);
    // Dovecot appends timings to its texts; compare up to them.
    EXPECT_EQ(error_text(r).substr(0, c.text.size()), c.text);
  }
  EXPECT_EQ(new_input().find("a\r\nb"), std::string::npos);
}

TEST_F(ImapSessionTest, StoresFlagsAndAppends) {
  std::uint32_t a = server_->deliver("alice", "Archive", message("a"));
  std::uint32_t b = server_->deliver("alice", "Archive", message("b"));
  // All three steps run on one session and stop at the first failure. Both messages first gain
  // \Seen and \Flagged, then a alone loses \Flagged, so a ends with \Seen only and b keeps both.
  auto add = on_new_session<bool>(alice(), [&](ImapSession& s) -> Task<Result<bool>> {
    const std::vector<std::uint32_t> both = {b, a}, only_a = {a};
    const std::vector<std::string> seen_flagged = {"\\Seen", "\\Flagged"}, flagged = {"\\Flagged"},
                                   seen = {"\\Seen"};
    Status st = co_await store_flags(s, "Archive", both, seen_flagged, FlagChange::Add);
    if (!st.ok()) co_return Err(st.error());
    st = co_await store_flags(s, "Archive", only_a, flagged, FlagChange::Remove);
    if (!st.ok()) co_return Err(st.error());
    st = co_await append_message(s, "Sent", message("sent"), seen);
    if (!st.ok()) co_return Err(st.error());
    co_return true;
  });
  ASSERT_TRUE(add.ok()) << error_text(add);
  auto flags_a = server_->flags("alice", "Archive", a);
  auto flags_b = server_->flags("alice", "Archive", b);
  EXPECT_NE(std::find(flags_a.begin(), flags_a.end(), "\\Seen"), flags_a.end());
  EXPECT_EQ(std::find(flags_a.begin(), flags_a.end(), "\\Flagged"), flags_a.end());
  EXPECT_NE(std::find(flags_b.begin(), flags_b.end(), "\\Flagged"), flags_b.end());
  auto sent = server_->uids("alice", "Sent");
  ASSERT_FALSE(sent.empty());
  // CRs are removed from both sides, so the comparison holds whichever line ends the stored copy
  // has.
  auto without_cr = [](std::string t) {
    t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
    return t;
  };
  EXPECT_EQ(without_cr(server_->message("alice", "Sent", sent.back())), without_cr(message("sent")));
  auto sent_flags = server_->flags("alice", "Sent", sent.back());
  EXPECT_NE(std::find(sent_flags.begin(), sent_flags.end(), "\\Seen"), sent_flags.end());

  std::string input = new_input();
  // The count is in bytes and includes the CRs. The closing brace right after it means a
  // non-synchronizing literal, written {n+}, would not match.
  std::string append = "APPEND \"Sent\" (\\Seen) {" + std::to_string(message("sent").size()) + "}";
  for (std::string line : {"UID STORE " + std::to_string(b) + "," + std::to_string(a) +
                               " +FLAGS (\\Seen \\Flagged)\r",
                           "UID STORE " + std::to_string(a) + " -FLAGS (\\Flagged)\r", append}) {
    EXPECT_NE(input.find(line), std::string::npos) << line << "\n" << input;
  }
}

// move_uids on servers with MOVE, with UIDPLUS only, and with neither.
// A NOOP on the kept selection that ends it ([CLOSED], as a server says when
// the mailbox went away under it) is followed by a SELECT, so the listing
// counts the folder as it now is instead of finding nothing selected.
TEST(ImapKeptSelection, ANoopThatEndsTheSelectionIsFollowedBySelect) {
  using test::FakeImap;
  std::atomic<int> selects{0};
  auto script = [&selects](const FakeImap::Command& c) {
    const std::string ok = c.tag + " OK done\r\n";
    if (c.name == "NOOP") return FakeImap::Reply::keep("* OK [CLOSED] gone\r\n" + ok);
    if (c.name != "SELECT") return FakeImap::standard_reply(c);
    // The two SELECTs report different counts, so a total of 5 can only come from the second one
    // and not from a remembered 3.
    const int count = ++selects == 1 ? 3 : 5;
    return FakeImap::Reply::keep("* " + std::to_string(count) + " EXISTS\r\n" + ok);
  };
  FakeImap server({.script = script, .tls = true});
  // The declared type lets on_new_session deduce T; a bare lambda would need T named at the call.
  // Both pages are read on one session, so the second call finds INBOX already selected and sends
  // NOOP first.
  SessionOperation<std::pair<std::uint32_t, std::uint32_t>> twice =
      [](ImapSession& s) -> Task<Result<std::pair<std::uint32_t, std::uint32_t>>> {
    auto first = co_await fetch_newest_page(s, "INBOX", 0, 1);
    if (!first.ok()) co_return Err(first.error());
    auto second = co_await fetch_newest_page(s, "INBOX", 0, 1);
    if (!second.ok()) co_return Err(second.error());
    co_return std::pair{first->total, second->total};
  };
  auto totals = on_new_session(settings_for(server.port(), "u"), twice);
  ASSERT_TRUE(totals.ok()) << error_text(totals);
  EXPECT_EQ(*totals, (std::pair<std::uint32_t, std::uint32_t>{3, 5}));
  std::string names;
  for (const auto& c : server.commands()) names += c.name + " ";
  EXPECT_EQ(names, "LOGIN SELECT FETCH NOOP SELECT FETCH ");
}

TEST(ImapMoveTest, UsesMoveOrCopyAndNeverExpungesOtherMessages) {
  struct Case {
    DovecotOptions options;
    std::string method;
    std::vector<std::string> commands;
  };
  // The cases step down by what the server offers. UID EXPUNGE removes only the listed uids.
  // Without it the originals are just marked \Deleted, because a plain EXPUNGE would also remove
  // messages that other clients marked.
  const std::vector<Case> cases = {
      {{.move = true, .uidplus = true, .rawlog = true}, "MOVE", {"UID MOVE 3,1 \"Trash\""}},
      {{.move = false, .uidplus = true, .rawlog = true},
       "COPY+UID EXPUNGE",
       {"UID COPY 3,1 \"Trash\"", "UID STORE 3,1 +FLAGS (\\Deleted)", "UID EXPUNGE 3,1"}},
      {{.move = false, .uidplus = false, .rawlog = true},
       "COPY",
       {"UID COPY 3,1 \"Trash\"", "UID STORE 3,1 +FLAGS (\\Deleted)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // A new server for each case makes the uids start at 1 again: the three plain messages get 1
    // to 3 and the marked one gets 4. Uid 7 therefore doesn't exist, and 3,1 is what remains of
    // the request.
    Dovecot server(c.options);
    server.add_user("mover", "pw");
    for (int i = 0; i < 3; ++i) server.deliver("mover", "INBOX", message("m" + std::to_string(i)));
    // Another client's deletion mark must survive the move.
    server.deliver("mover", "INBOX", message("marked"), {"\\Deleted"});
    auto outcome = on_new_session<MoveOutcome>(
        settings_for(server.imaps_port(), "mover"),
        [](ImapSession& s) { return move_uids(s, "INBOX", "Trash", {3, 7, 1}); });
    ASSERT_TRUE(outcome.ok()) << error_text(outcome);
    EXPECT_EQ(outcome->method, c.method);
    EXPECT_EQ(outcome->missing, std::vector<std::uint32_t>{7});
    std::vector<std::uint32_t> three_one = {3, 1};
    // With COPY alone the originals stay in INBOX, so they are reported as still there rather than
    // moved. INBOX then keeps all 4 messages; otherwise 4 - 2 leaves uid 2 and the marked one.
    EXPECT_EQ(c.method == "COPY" ? outcome->still : outcome->moved, three_one);
    EXPECT_EQ(server.uids("mover", "Trash").size(), 2u);
    EXPECT_EQ(server.uids("mover", "INBOX").size(), c.method == "COPY" ? 4u : 2u);

    std::string input = server.client_input("mover");
    // The destination's next uid is noted before anything changes.
    std::string expected =
        "CAPABILITY\nSELECT \"INBOX\"\nUID SEARCH UID 3,7,1\n"
        "STATUS \"Trash\" (UIDNEXT UIDVALIDITY)\n";
    for (const auto& command : c.commands) expected += command + "\n";
    expected += "UID SEARCH UID 3,1\n";
    std::string sent;  // the commands without tags and line ends
    std::istringstream lines(input);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Drops the tag up to the first space. In a line without a space, find returns npos, adding
      // 1 wraps to 0, and the whole line is kept.
      sent += line.substr(line.find(' ') + 1) + "\n";
    }
    // Comparing the whole text checks the order and also that nothing extra was sent, such as a
    // plain EXPUNGE.
    EXPECT_EQ(sent, expected);
  }
}

}  // namespace
}  // namespace vb
