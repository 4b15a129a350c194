// Time limits of the IMAP client against scripted servers that go silent at
// each step: every step ends with the step's name and the limit, well within
// a small multiple of the limit; a session that ran out of time is never
// reused; a literal that keeps arriving is never cut.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "../support/fake_imap.h"
#include "common/runtime.h"
#include "imap/pool.h"
#include "imap/session.h"

namespace vb {
namespace {

using test::FakeImap;
using Command = FakeImap::Command;
using Reply = FakeImap::Reply;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLimit{2};
// Loose enough for a loaded machine; a hang would blow far past it.
constexpr std::chrono::seconds kBound{15};

ImapSettings limited(std::uint16_t port, ImapSecurity security = ImapSecurity::Ssl,
                     std::string user = "u") {
  ImapSettings s;
  s.host = "localhost";
  s.username = std::move(user);
  s.password = Secret("pw");
  s.port = port;
  s.security = security;
  s.timeout = kLimit;
  return s;
}

// The script's answer to the named command, the standard answer otherwise.
FakeImap::Script on(std::string name, std::function<Reply(const Command&)> special) {
  return [name, special](const Command& c) {
    return c.name == name ? special(c) : FakeImap::standard_reply(c);
  };
}

struct Timed {
  std::string text;  // the error text, or "ok"
  Clock::duration took;
};

template <class T>
Timed timed(std::function<Result<T>()> call) {
  auto start = Clock::now();
  Result<T> r = call();
  return {r.ok() ? "ok" : r.error().text(), Clock::now() - start};
}

TEST(ImapTimeLimits, ASilentServerEndsEachConnectionStepWithItsName) {
  struct Case {
    std::string name;
    FakeImap::Options options;
    ImapSecurity security;
    std::string text;
  };
  const std::string no_answer = "no answer from the server within 2 s";
  std::vector<Case> cases = {
      {"TLS from the first byte, silent after accept",
       {.silent = true},
       ImapSecurity::Ssl,
       "imap: tls handshake: " + no_answer},
      {"plain TCP, no greeting",
       {.silent = true},
       ImapSecurity::StartTls,
       "imap: starttls: " + no_answer},
      {"STARTTLS accepted, handshake never completes",
       {.script =
            on("STARTTLS", [](const Command& c) { return Reply::stall(c.tag + " OK go\r\n"); })},
       ImapSecurity::StartTls,
       "imap: tls handshake: " + no_answer},
      {"silent after the greeting",
       {.script = on("LOGIN", [](const Command&) { return Reply::stall(); }), .tls = true},
       ImapSecurity::Ssl,
       "imap: login: " + no_answer},
      {"TLS done, no greeting",
       {.tls = true, .stall_greeting = true},
       ImapSecurity::Ssl,
       "imap: login: " + no_answer},
  };
  // The cases wait in parallel, so the test takes about one limit.
  std::vector<std::unique_ptr<FakeImap>> servers;
  std::vector<std::future<Timed>> runs;
  for (auto& c : cases) {
    servers.push_back(std::make_unique<FakeImap>(c.options));
    ImapSettings settings = limited(servers.back()->port(), c.security);
    runs.push_back(std::async(std::launch::async, [settings] {
      return timed<std::unique_ptr<ImapSession>>(
          [&] { return run_sync(connect_and_login(settings)); });
    }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Timed t = runs[i].get();
    EXPECT_EQ(t.text, cases[i].text);
    EXPECT_GE(t.took, kLimit - std::chrono::milliseconds(100));
    EXPECT_LT(t.took, kBound);
  }
}

TEST(ImapTimeLimits, AConnectThatGetsNoAnswerEndsAtTheLimit) {
  // A listener whose queue is full: the kernel drops further SYNs, as a
  // host behind a dropping firewall would.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(fillers.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  ImapSettings settings = limited(ntohs(addr.sin_port));
  settings.host = "127.0.0.1";
  Timed t =
      timed<std::unique_ptr<ImapSession>>([&] { return run_sync(connect_and_login(settings)); });
  EXPECT_EQ(t.text, "io: connect: no answer from the server within 2 s");
  EXPECT_LT(t.took, kBound);
  for (int fd : fillers) close(fd);
  close(listener);
}

TEST(ImapTimeLimits, ACommandThatRunsOutOfTimeLeavesNoSessionBehind) {
  // Connection 0 answers LIST once, then goes silent in the middle of a
  // literal; later connections answer LIST but never SELECT.
  int lists = 0;
  FakeImap server({.script =
                       [&](const Command& c) {
                         if (c.name == "LIST" && c.connection == 0 && lists++ > 0) {
                           return Reply::stall("* LIST () \"/\" {10}\r\nIN");
                         }
                         if (c.name == "SELECT" && c.connection > 0) return Reply::stall();
                         return FakeImap::standard_reply(c);
                       },
                   .tls = true});
  ImapSettings settings = limited(server.port(), ImapSecurity::Ssl, "pooled");
  auto list = [&] {
    return timed<std::vector<FolderInfo>>([&] {
      return run_sync(run_on_session<std::vector<FolderInfo>>(settings, list_mailboxes));
    });
  };
  ASSERT_EQ(list().text, "ok");
  // The reused session runs out of time and is replaced: the call succeeds
  // on a fresh connection.
  Timed again = list();
  EXPECT_EQ(again.text, "ok");
  EXPECT_LT(again.took, kBound);
  EXPECT_EQ(server.connections(), 2);

  // Out of time on the reused session and on the fresh one: the caller gets
  // the step and the limit, and the next call connects again.
  Timed select = timed<std::vector<MessageSummary>>([&] {
    return run_sync(run_on_session<std::vector<MessageSummary>>(
        settings, [](ImapSession& s) { return fetch_summaries(s, "INBOX", {1}); }));
  });
  EXPECT_EQ(select.text, "imap: select INBOX: no answer from the server within 2 s");
  EXPECT_LT(select.took, kBound);
  EXPECT_EQ(server.connections(), 3);
  ASSERT_EQ(list().text, "ok");
  EXPECT_EQ(server.connections(), 4);
}

TEST(ImapTimeLimits, ALiteralThatKeepsArrivingIsReadWhole) {
  // 800 KB at about 200 KB/s: twice as long as the limit, never silent for it.
  std::string body = "Subject: big\r\n\r\n" + std::string(800 * 1024, 'b') + "\r\n";
  FakeImap server({.script = on("UID FETCH",
                                [&](const Command& c) {
                                  Reply r = Reply::keep("* 1 FETCH (UID 1 BODY[] {" +
                                                        std::to_string(body.size()) + "}\r\n" +
                                                        body + ")\r\n" + c.tag + " OK done\r\n");
                                  r.piece = 20 * 1024;
                                  r.pause = std::chrono::milliseconds(100);
                                  return r;
                                }),
                   .tls = true});
  ImapSettings settings = limited(server.port(), ImapSecurity::Ssl, "slow");
  auto start = Clock::now();
  auto fetched = run_sync(run_on_session<std::string>(
      settings, [](ImapSession& s) { return fetch_message(s, "INBOX", 1); }));
  ASSERT_TRUE(fetched.ok()) << fetched.error().text();
  EXPECT_EQ(*fetched, body);
  EXPECT_GT(Clock::now() - start, kLimit);
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace vb
