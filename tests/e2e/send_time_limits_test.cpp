// Time limits of the SMTP and Resend transports against scripted servers
// that go silent at each step or trickle their replies: every send ends with
// the step and the limit that ran out, within a small multiple of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "../support/fake_smtp.h"
#include "../support/loopback_server.h"
#include "common/runtime.h"
#include "smtp/relay.h"
#include "smtp/resend.h"

namespace vb {
namespace {

using test::FakeSmtp;
using test::LoopbackServer;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLimit{2};
// Loose enough for a loaded machine; a hang would blow far past it.
constexpr std::chrono::seconds kBound{20};

OutgoingMessage small_message() {
  OutgoingMessage m;
  m.from = "sender@example.org";
  m.to = {"to@example.org"};
  m.subject = "Hello";
  m.text = "Hi\n";
  return m;
}

struct Outcome {
  std::string text;  // the error text, or "ok"
  Clock::duration took;
};

Outcome send_to(std::uint16_t port) {
  SmtpSettings s;
  s.host = "localhost";
  s.port = port;
  s.username = "sender@example.org";
  s.password = Secret("pw");
  s.security = SmtpSecurity::StartTls;
  s.timeout = kLimit;
  auto start = Clock::now();
  auto sent = run_sync(send_smtp(std::move(s), small_message()));
  return {sent.ok() ? "ok" : sent.error().text(), Clock::now() - start};
}

TEST(SmtpTimeLimits, AServerSilentAtAnyStepEndsTheSendWithThatStep) {
  const std::vector<std::string> steps = {"greeting",      "EHLO", "STARTTLS",
                                          "tls handshake", "AUTH", "MAIL FROM",
                                          "RCPT TO",       "DATA", "message"};
  // The sends wait in parallel, so the test takes about one limit.
  std::vector<std::unique_ptr<FakeSmtp>> servers;
  std::vector<std::future<Outcome>> sends;
  for (const auto& step : steps) {
    servers.push_back(std::make_unique<FakeSmtp>(FakeSmtp::Options{.silent_at = step}));
    sends.push_back(std::async(std::launch::async, send_to, servers.back()->port()));
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Outcome o = sends[i].get();
    EXPECT_EQ(o.text, "smtp: send: " + steps[i] + ": no answer from the server within 2 s");
    EXPECT_LT(o.took, kBound) << steps[i];
  }
  FakeSmtp willing({});
  EXPECT_EQ(send_to(willing.port()).text, "ok");
}

TEST(SmtpTimeLimits, AServerThatTricklesItsRepliesCannotStretchTheSend) {
  // One byte a second never leaves the client waiting 2 s, but the send as
  // a whole gets twice the limit plus a second for this small message.
  FakeSmtp server({.trickle = true});
  Outcome o = send_to(server.port());
  EXPECT_EQ(o.text, "smtp: send: greeting: not finished within the 5 s allowed for this message");
  EXPECT_LT(o.took, kBound);
}

// Points the Resend client at a stand-in for the duration of a test.
struct ResendBase {
  explicit ResendBase(std::uint16_t port) {
    setenv("VORNEL_RESEND_BASE_URL", ("https://localhost:" + std::to_string(port)).c_str(), 1);
  }
  ~ResendBase() { unsetenv("VORNEL_RESEND_BASE_URL"); }
};

TEST(ResendTimeLimits, ASilentOrTricklingServiceEndsTheSendWithTheStep) {
  struct Case {
    std::string name;
    LoopbackServer::Handler handler;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"silent from the start", [](LoopbackServer::Connection& c, int) { c.stall(); },
       "http: tls handshake: no answer from the server within 2 s"},
      {"takes the request, never answers",
       [](LoopbackServer::Connection& c, int) {
         if (c.start_tls()) c.stall();
       },
       "http: read response: no answer from the server within 2 s"},
      {"answers a byte a second",
       [](LoopbackServer::Connection& c, int) {
         if (c.start_tls()) {
           c.send_slowly("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n{\"id\":1}", 1,
                         std::chrono::seconds(1));
         }
       },
       "http: read response: not finished within the 5 s allowed for this message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.handler);
    ResendBase base(server.port());
    auto start = Clock::now();
    auto id = run_sync(send_resend(Secret("re_key"), small_message(), kLimit));
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().text(), c.text);
    EXPECT_LT(Clock::now() - start, kBound);
  }
}

}  // namespace
}  // namespace vb
