// The session pool and the connection steps against the scripted server:
// the one-retry rule and when it must not apply, refused STARTTLS and
// LOGIN, failed handshakes, and connections that break in the middle of a
// response.
#include "imap/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../support/fake_imap.h"
#include "common/runtime.h"
#include "imap/session.h"

namespace vb {
namespace {

using test::FakeImap;
using Command = FakeImap::Command;
using Reply = FakeImap::Reply;

// Each pool test passes its own user name, so its settings differ from those of the other tests
// even if a port number is used again.
ImapSettings fake_settings(const FakeImap& server, std::string user,
                           ImapSecurity security = ImapSecurity::Ssl) {
  ImapSettings s;
  s.host = "localhost";
  s.username = std::move(user);
  s.password = Secret("pw");
  s.port = server.port();
  s.security = security;
  return s;
}

// Calls with equal settings share a pooled session, so the tests also use this to open connection
// 0 before the step they are about.
Result<std::vector<FolderInfo>> list_on_pool(const ImapSettings& settings) {
  return run_sync(run_on_session<std::vector<FolderInfo>>(settings, list_mailboxes));
}

// Asks for UID 1 just to make the client select the folder; the summaries are dropped and only
// success or the error is passed on.
Status select_on_pool(const ImapSettings& settings, std::string folder) {
  auto r = run_sync(run_on_session<std::vector<MessageSummary>>(
      settings, [folder](ImapSession& s) { return fetch_summaries(s, folder, {1}); }));
  if (!r.ok()) return Err(r.error());
  return {};
}

// Commands with a given name, as (connection, line) pairs.
std::vector<int> connections_of(const FakeImap& server, const std::string& name) {
  // Holds one connection number per matching command, in the order the server recorded them,
  // repeats included. {0, 1} therefore means once on the first connection, then once on the
  // second.
  std::vector<int> out;
  for (const auto& c : server.commands()) {
    if (c.name == name) out.push_back(c.connection);
  }
  return out;
}

// Puts the connection number into the refusal, so the error text tells which attempt it came from.
// The name is compared with its quotes because that is how the argument arrives.
Reply refuse_folder_nope(const Command& c) {
  if (c.name == "SELECT" && c.args == "\"Nope\"") {
    return Reply::keep(c.tag + " NO [NONEXISTENT] Mailbox doesn't exist: Nope (conn " +
                       std::to_string(c.connection) + ")\r\n");
  }
  return FakeImap::standard_reply(c);
}

TEST(ImapPool, RetriesOnceOnAFreshConnectionWhenAReusedSessionFails) {
  FakeImap server({.script = refuse_folder_nope, .tls = true});
  ImapSettings settings = fake_settings(server, "retry");
  ASSERT_TRUE(list_on_pool(settings).ok());  // opens and keeps connection 0

  Status failed = select_on_pool(settings, "Nope");
  // The caller sees the failure of the second attempt.
  EXPECT_EQ(failed.error().text(),
            "imap: select Nope: NO [NONEXISTENT] Mailbox doesn't exist: Nope (conn 1)");
  // The reused connection 0 refuses, a new one is opened and logged in, and connection 1 refuses
  // as well. A third entry would mean the fresh failure had been retried too.
  EXPECT_EQ(connections_of(server, "SELECT"), (std::vector<int>{0, 1}));
  EXPECT_EQ(connections_of(server, "LOGIN"), (std::vector<int>{0, 1}));

  // The failure on the fresh connection was not retried, and that session
  // stays in the pool for the next operation.
  ASSERT_TRUE(list_on_pool(settings).ok());
  EXPECT_EQ(server.connections(), 2);
  // The second LIST ran on connection 1 without a new login, which shows that a NO answer does not
  // cost a session its place in the pool.
  EXPECT_EQ(connections_of(server, "LIST"), (std::vector<int>{0, 1}));
}

// Nothing was listed beforehand, so the first attempt already runs on a new connection and the
// retry rule does not apply.
TEST(ImapPool, AFailureOnAFreshSessionIsReturnedAtOnce) {
  FakeImap server({.script = refuse_folder_nope, .tls = true});
  Status failed = select_on_pool(fake_settings(server, "fresh"), "Nope");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(connections_of(server, "SELECT"), (std::vector<int>{0}));
}

TEST(ImapPool, ReplacesAConnectionTheServerDroppedAndReportsAFailedReconnect) {
  // The server hangs up after answering the first LIST, as an idle timeout would.
  auto server = std::make_unique<FakeImap>(FakeImap::Options{
      .script = [](const Command& c) {
        Reply r = FakeImap::standard_reply(c);
        // Changes the action and keeps the bytes: the first listing succeeds in full, and the pool
        // is left holding a connection that is already closed.
        if (c.name == "LIST" && c.connection == 0) r.action = FakeImap::Action::Close;
        return r;
      },
      .tls = true});
  ImapSettings settings = fake_settings(*server, "dropped");
  ASSERT_TRUE(list_on_pool(settings).ok());
  auto again = list_on_pool(settings);
  ASSERT_TRUE(again.ok()) << again.error().text();
  // The three folders of the standard reply, read over connection 1 after the dead session was
  // replaced.
  EXPECT_EQ(again->size(), 3u);
  EXPECT_EQ(server->connections(), 2);

  // With the server gone, the reused session fails and so does the reconnect:
  // the caller gets the connection error.
  server.reset();
  // Nothing listens on the port any more. The expected text is that of the refused connect, not of
  // the dead session that failed before it.
  auto gone = list_on_pool(settings);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().text(), "io: Connection refused");
}

// A reused session that fails is replaced and the operation run again only
// when nothing that could change a mailbox went out; otherwise a second run
// could copy or append twice, so the failure goes back to the caller.
TEST(ImapPool, RunsAgainOnlyWhenNothingThatChangesAMailboxWasSent) {
  // The count matters as much as the result: a second STORE or APPEND would reach the server even
  // if the caller were told of a failure.
  struct Case {
    std::string name;
    std::string drops_on;  // the server hangs up on this command, first connection only
    SessionOperation<void> operation;
    std::string counted;   // the command that must reach the server exactly once
    bool ok;
  };
  SessionOperation<void> store = [](ImapSession& s) {
    return store_flags(s, "INBOX", {1}, {"\\Seen"}, FlagChange::Add);
  };
  SessionOperation<void> append = [](ImapSession& s) {
    return append_message(s, "Sent", "Subject: x\r\n\r\nbody\r\n", {"\\Seen"});
  };
  // In the first case connection 0 is lost at SELECT, so the operation runs again and its one
  // STORE goes out on connection 1. In the other two the server has already received the changing
  // command when it hangs up, so the error is returned and the count stays at 1.
  const std::vector<Case> cases = {
      {"dropped at SELECT, before the STORE", "SELECT", store, "UID STORE", true},
      {"dropped at the STORE", "UID STORE", store, "UID STORE", false},
      {"dropped after the APPEND's message", "APPEND", append, "APPEND", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap server({.script =
                         [&](const Command& cmd) {
                           // Limited to connection 0 so that a wrong second run would succeed on
                           // connection 1 and show up as a count of 2.
                           if (cmd.name == c.drops_on && cmd.connection == 0) return Reply::close();
                           return FakeImap::standard_reply(cmd);
                         },
                     .tls = true});
    ImapSettings settings = fake_settings(server, "rerun");
    // Without this the operation would start on a fresh session, and its failure would be returned
    // without a rerun in the first case too.
    ASSERT_TRUE(list_on_pool(settings).ok());  // the session the operation reuses
    Status result = run_sync(run_on_session(settings, c.operation));
    EXPECT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error().text());
    EXPECT_EQ(connections_of(server, c.counted).size(), 1u);
  }
}

TEST(ImapPool, OperationsOnOneKeyNeverOverlap) {
  FakeImap server({.tls = true});
  ImapSettings settings = fake_settings(server, "serial");
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // fetch_add returns the value before the addition, so anything but 0 means another caller is
  // inside. The count stays raised across the co_await, which covers the time spent waiting for
  // the server. The captures are references, valid because the threads are joined before these
  // locals go away.
  SessionOperation<std::vector<FolderInfo>> op = [&](ImapSession& s) -> Task<Result<std::vector<FolderInfo>>> {
    if (inside.fetch_add(1) != 0) overlapped = true;
    auto r = co_await list_mailboxes(s);
    inside.fetch_sub(1);
    co_return r;
  };
  std::atomic<int> succeeded{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&] {
      if (run_sync(run_on_session(settings, op)).ok()) ++succeeded;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(succeeded, 6);
  EXPECT_FALSE(overlapped);
  // The callers not only took turns but passed one session on; a connection for each would have
  // given 6.
  EXPECT_EQ(server.connections(), 1);
}

TEST(ImapConnect, RefusalsAndBrokenResponsesGiveTheirTexts) {
  struct Case {
    std::string name;
    FakeImap::Options options;
    ImapSecurity security;
    std::string text;  // expected error text, or its start when ending in "..."
  };
  // Builds a script that answers one command specially and leaves the others to the standard
  // reply. Name and handler are captured by value because the script outlives this call.
  auto answer = [](std::string name, std::function<Reply(const Command&)> special) {
    return [name, special](const Command& c) {
      return c.name == name ? special(c) : FakeImap::standard_reply(c);
    };
  };
  // Cases without .tls start in plain text, which STARTTLS needs. The same default makes the Ssl
  // case with empty options fail in its handshake.
  std::vector<Case> cases = {
      {"STARTTLS refused",
       {.script = answer("STARTTLS", [](const Command& c) { return Reply::keep(c.tag + " NO not now\r\n"); })},
       ImapSecurity::StartTls,
       "imap: starttls: NO not now"},
      {"STARTTLS answer followed by injected bytes",
       {.script = answer("STARTTLS",
                         [](const Command& c) {
                           // The extra line arrives in plain text along with the OK. If the client
                           // kept it in its buffer, it would later be read as though it had come
                           // over the encrypted connection.
                           return Reply{c.tag + " OK go\r\n* 99 EXISTS\r\n",
                                        FakeImap::Action::StartTls};
                         })},
       ImapSecurity::StartTls,
       "imap: starttls: unexpected data after the STARTTLS reply"},
      {"connection closed before STARTTLS answer",
       {.script = answer("STARTTLS", [](const Command&) { return Reply::close(); })},
       ImapSecurity::StartTls,
       "imap: starttls: connection closed by the server"},
      {"LOGIN refused",
       {.script = answer("LOGIN",
                         [](const Command& c) {
                           return Reply::keep(c.tag + " NO [AUTHENTICATIONFAILED] nope\r\n");
                         }),
        .tls = true},
       ImapSecurity::Ssl,
       "imap: login: NO [AUTHENTICATIONFAILED] nope"},
      {"LOGIN answered by BYE and a hang-up",
       {.script = answer("LOGIN",
                         [](const Command&) { return Reply::close("* BYE shutting down\r\n"); }),
        .tls = true},
       ImapSecurity::Ssl,
       "imap: login: connection closed by the server (BYE shutting down)"},
      {"TLS expected, plain greeting", {}, ImapSecurity::Ssl, "imap: tls handshake: ..."},
      {"garbage instead of a greeting",
       {.greeting = "\x16\x03 not imap (\r\n"},
       ImapSecurity::StartTls,
       "imap: starttls: unreadable response: tagged response without OK, NO or BAD"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap server(c.options);
    // Connects directly and not through the pool, so each case sees a single attempt.
    auto r = run_sync(connect_and_login(fake_settings(server, "u", c.security)));
    ASSERT_FALSE(r.ok());
    // For a text ending in "..." only the part before the dots is compared, as with "imap: tls
    // handshake: ", whose ending is left open. The size check keeps the subtraction from wrapping
    // around on short texts.
    if (c.text.size() > 3 && c.text.compare(c.text.size() - 3, 3, "...") == 0) {
      std::string start = c.text.substr(0, c.text.size() - 3);
      EXPECT_EQ(r.error().text().substr(0, start.size()), start) << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
}

TEST(ImapConnect, ResponsesCutOffOrEndlessAreErrors) {
  struct Case {
    std::string name;
    Reply reply;
    std::string text;
  };
  // The first case promises 10 literal bytes and sends 3. The second sends a well-formed folder
  // but no tagged reply, and must fail rather than pass for a complete list. The endless line has
  // no end to wait for, so the client has to stop by itself at 67108864 bytes, which is 64 MiB.
  const std::vector<Case> cases = {
      {"closed inside a literal", Reply::close("* LIST () \"/\" {10}\r\nabc"),
       "imap: list: connection closed by the server"},
      {"closed after untagged data", Reply::close("* LIST () \"/\" INBOX\r\n"),
       "imap: list: connection closed by the server"},
      {"malformed LIST", Reply::keep("* LIST \"/\" INBOX\r\nTAG OK done\r\n"),
       "imap: list item: malformed LIST response"},
      {"endless line", Reply::endless("* LIST () \"/\" "),
       "imap: list: unreadable response: response line longer than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap server({.script = [&](const Command& cmd) {
                       if (cmd.name != "LIST") return FakeImap::standard_reply(cmd);
                       Reply r = c.reply;
                       // The tag is known only once the command arrives, so the table holds the
                       // placeholder TAG, filled in on a copy of the reply. Replies without it
                       // pass unchanged.
                       if (r.bytes.find("TAG") != std::string::npos) {
                         r.bytes.replace(r.bytes.find("TAG"), 3, cmd.tag);
                       }
                       return r;
                     },
                     .tls = true});
    // Login has to succeed here, since the script interferes with LIST alone; the expected texts
    // all begin with the list step, so a failed login would not match them.
    auto r = run_sync([](ImapSettings s) -> Task<Result<std::vector<FolderInfo>>> {
      auto session = co_await connect_and_login(std::move(s));
      if (!session.ok()) co_return Err(session.error());
      co_return co_await list_mailboxes(**session);
    }(fake_settings(server, "u")));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
}

}  // namespace
}  // namespace vb
