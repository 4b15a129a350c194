// The IMAP client against scripted servers that misbehave in ways a real
// server will not: unsolicited responses mixed into answers, and values
// that must never reach the wire.
#include <gtest/gtest.h>

#include "../support/fake_imap.h"
#include "common/runtime.h"
#include "common/text.h"
#include "imap/operations.h"
#include "imap/pool.h"
#include "imap/session.h"
#include "parser/streamed_read.h"

namespace vb {
namespace {

using test::FakeImap;
using Command = FakeImap::Command;
using Reply = FakeImap::Reply;

// Ssl starts the TLS handshake before any IMAP text, so a server used with these settings has to
// be built with .tls = true, as each one in these tests is.
ImapSettings fake_settings(const FakeImap& server) {
  ImapSettings s;
  s.host = "localhost";
  s.username = "u";
  s.password = Secret("pw");
  s.port = server.port();
  s.security = ImapSecurity::Ssl;
  return s;
}

// Opens and logs in a new connection for each call, without the pool, so the operation runs once
// and its own error reaches the test. A failed login comes back the same way. The lambda captures
// nothing: settings and operation are parameters, which the coroutine frame holds across its
// suspensions.
template <class T>
Result<T> on_fake(const FakeImap& server, SessionOperation<T> operation) {
  return run_sync([](ImapSettings s, SessionOperation<T> op) -> Task<Result<T>> {
    auto session = co_await connect_and_login(std::move(s));
    if (!session.ok()) co_return Err(session.error());
    co_return co_await op(**session);
  }(fake_settings(server), std::move(operation)));
}

std::string header(int n) {
  return "Subject: m" + std::to_string(n) + "\r\nDate: Mon, 7 Jul 2025 10:0" + std::to_string(n) +
         ":00 +0000\r\n\r\n";
}

// One complete answer to a summary fetch. The literal's length is taken from the header itself,
// because the client reads exactly that many bytes before it expects the closing parenthesis.
// summary(2, 12) gives sequence number 2, UID 12 and subject m12.
std::string summary(int seq, int uid) {
  std::string h = header(uid);
  return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
         " FLAGS (\\Seen) INTERNALDATE \"07-Jul-2025 10:00:00 +0000\" RFC822.HEADER {" +
         std::to_string(h.size()) + "}\r\n" + h + ")\r\n";
}

TEST(ImapHostileServer, UnsolicitedFetchResponsesAreNotListed) {
  // The server slips flag updates of other messages in among the answers;
  // only the answers carry a UID and the header that was asked for.
  FakeImap server({.script = [](const Command& c) {
                     // Both command names get the same answer, so one script serves the listing by
                     // count and the listing by UID; LOGIN and SELECT take the standard path.
                     if (c.name != "FETCH" && c.name != "UID FETCH") return FakeImap::standard_reply(c);
                     // The first two stray updates have no UID, and they share sequence numbers 1
                     // and 2 with real answers. The third has a UID but no header, so a UID alone
                     // must not be enough to list a message.
                     return Reply::keep("* 1 FETCH (FLAGS (\\Seen))\r\n" + summary(1, 11) +
                                        "* 2 FETCH (FLAGS ())\r\n" + summary(2, 12) +
                                        "* 9 FETCH (UID 19 FLAGS (\\Deleted))\r\n" + summary(3, 13) +
                                        c.tag + " OK done\r\n");
                   },
                   .tls = true});
  SessionOperation<std::vector<MessageSummary>> newest = [](ImapSession& s) {
    return fetch_newest(s, "INBOX", 3);
  };
  SessionOperation<std::vector<MessageSummary>> by_uid = [](ImapSession& s) {
    return fetch_summaries(s, "INBOX", {11, 12, 13});
  };
  for (auto* operation : {&newest, &by_uid}) {
    auto listed = on_fake(server, *operation);
    ASSERT_TRUE(listed.ok()) << listed.error().text();
    std::vector<std::uint32_t> uids;
    for (const auto& s : *listed) uids.push_back(s.uid);
    // Compares order and length too: a stray taken for an answer would show up as an extra entry,
    // such as 19.
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{11, 12, 13}));
  }
}

TEST(ImapHostileServer, AnAnswerWithoutEndDropsTheConnection) {
  // Untagged responses past any sensible answer: the command fails and the
  // connection is given up rather than holding them all.
  // The limits are made small here; the unit tests hold the real ones.
  std::string flood;
  // One response more than the limit of 100 set below. At 12 bytes each they come to 1212 bytes,
  // so it is the count that ends the command, not the size.
  for (int i = 0; i < 101; ++i) flood += "* 1 RECENT\r\n";
  FakeImap server({.script = [&flood](const Command& c) {
                     if (c.name != "LIST") return FakeImap::standard_reply(c);
                     return Reply::keep(flood + c.tag + " OK done\r\n");
                   },
                   .tls = true});
  // Returns both outcomes joined in one string, so the operation itself succeeds and the test can
  // check the two texts together. EXPECT is used inside because ASSERT expands to a plain return,
  // which a coroutine may not contain.
  SessionOperation<std::string> list_twice = [](ImapSession& s) -> Task<Result<std::string>> {
    s.limit_answers(imap::AnswerBudget(1 << 20, 100));
    auto first = co_await list_mailboxes(s);
    EXPECT_TRUE(s.broken());
    // Runs on the session just given up; it has to fail with its own error and not read what is
    // left of the flood as its answer.
    auto second = co_await list_mailboxes(s);
    co_return (first.ok() ? std::string("ok") : first.error().text()) + " / " +
        (second.ok() ? std::string("ok") : second.error().text());
  };
  auto outcome = on_fake(server, list_twice);
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  EXPECT_EQ(*outcome,
            "imap: list: answer too large: more than 100 responses to one command; connection "
            "dropped / imap: list: connection is no longer usable");
}

TEST(ImapHostileServer, AStreamedMessageCutShortOrSentTwiceFailsAndNothingWaits) {
  // A message large enough to be parsed while it arrives.
  const std::string raw = "Subject: big\r\n\r\n" + std::string(std::size_t{5} << 20, 'x') + "\r\n";
  // The literal announces the full size of raw, a little over 5 MiB, so half of this answer ends
  // well inside the message.
  const std::string answer =
      "* 1 FETCH (UID 7 BODY[] {" + std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n";
  struct Case {
    const char* label;
    std::string bytes;
    FakeImap::Action action;
    const char* error;  // nullptr: read
  } cases[] = {
      {"whole", answer, FakeImap::Action::Keep, nullptr},
      {"cut short", answer.substr(0, answer.size() / 2), FakeImap::Action::Close,
       "imap: uid_fetch: "},
      {"sent twice", answer + answer, FakeImap::Action::Keep,
       "imap: fetch item: BODY[] came more than once"},
  };
  for (const Case& c : cases) {
    FakeImap server(
        {.script =
             [&c](const Command& command) {
               if (command.name != "UID FETCH") return FakeImap::standard_reply(command);
               // The tagged OK completes the command, so it is sent in the two Keep cases and left
               // out where the server hangs up partway.
               const bool end = c.action == FakeImap::Action::Keep;
               return Reply{c.bytes + (end ? command.tag + " OK done\r\n" : ""), c.action};
             },
         .tls = true});
    // The callback learns the announced size and opens the streamed parse with it. If the fetch
    // fails, the coroutine leaves without asking for a result, so streamed is destroyed with its
    // parse unfinished, and the test can end only if that does not block.
    SessionOperation<Json> read = [](ImapSession& s) -> Task<Result<Json>> {
      StreamedRead streamed(100);
      auto fetched = co_await fetch_message(
          s, "INBOX", 7, {}, [&streamed](std::uint64_t size) { return streamed.open(size); });
      if (!fetched.ok()) co_return Err(fetched.error());
      // Empty here means the body went to the stream and was not also returned as a string.
      EXPECT_TRUE(streamed.opened() && fetched->empty());
      co_return streamed.result();
    };
    auto outcome = on_fake(server, read);
    if (c.error == nullptr) {
      ASSERT_TRUE(outcome.ok()) << c.label << ": " << outcome.error().text();
      EXPECT_EQ(outcome->at("subject"), "big") << c.label;
    } else {
      ASSERT_FALSE(outcome.ok()) << c.label;
      // rfind with position 0 tests for a prefix, so the cut-short case fixes the failing step but
      // not the wording after it.
      EXPECT_EQ(outcome.error().text().rfind(c.error, 0), 0u)
          << c.label << ": " << outcome.error().text();
    }
  }
}

TEST(ImapHostileServer, ControlCharactersInCredentialsAreRefusedBeforeConnecting) {
  FakeImap server({.tls = true});
  // A line break would end the LOGIN line and make the rest, here a DELETE, a command of its own.
  // The NUL case passes its length, since a string built from the bare literal would stop after
  // "p".
  struct Case {
    std::string user, password;
  } cases[] = {
      {"u", "pw\r\nA1 DELETE INBOX"}, {"u\nx", "pw"}, {"u", std::string("p\0w", 3)},
      {"u\x01", "pw"},                {"u", "p\tw"},
  };
  for (const auto& c : cases) {
    ImapSettings settings = fake_settings(server);
    settings.username = c.user;
    settings.password = Secret(c.password);
    auto r = run_sync(connect_and_login(std::move(settings)));
    // quoted_form keeps control characters from reaching the test log raw.
    ASSERT_FALSE(r.ok()) << quoted_form(c.user) << " " << quoted_form(c.password);
    EXPECT_EQ(r.error().text(),
              "config: the IMAP user name or password holds a control character (such as a line "
              "break) and cannot be sent; correct it in Vornel");
  }
  // The server saw no connection from any of the five cases, so the check comes before the network
  // is touched.
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace vb
