// The time limit as a user meets it: the real binary with
// VORNEL_TIMEOUT_SECONDS against servers that accept and then stay silent.
// Each run ends with status 1 and the step that got no answer; the MCP
// server answers the call with an error result and serves the next one.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "../support/fake_imap.h"
#include "../support/fake_smtp.h"
#include "../support/run_bridge.h"
#include "../support/test_db.h"
#include "common/json.h"

namespace vb {
namespace {

using Clock = std::chrono::steady_clock;

// Loose enough for a loaded machine (and Wine); a hang would blow far past it.
constexpr std::chrono::seconds kBound{30};

test::RunOptions limited(const test::TestDatabase& db, std::string seconds = "2") {
  test::RunOptions o;
  o.env["VORNEL_HOME"] = db.home().string();
  o.env["VORNEL_TIMEOUT_SECONDS"] = std::move(seconds);
  o.timeout_seconds = 60;
  return o;
}

TEST(TimeLimitsEndToEnd, AnInvalidSettingIsAnErrorAtStartUp) {
  test::TestDatabase db;
  for (std::string value : {"0", "abc", "1.5"}) {
    auto r = test::run_bridge({"accounts"}, limited(db, value));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "vornel-bridge: VORNEL_TIMEOUT_SECONDS must be a whole number of seconds "
              "from 1 to 86400, got \"" +
                  value + "\"\n");
  }
}

TEST(TimeLimitsEndToEnd, ACommandAgainstASilentServerEndsWithTheStepThatGotNoAnswer) {
  test::FakeImap server({.silent = true});
  test::TestDatabase db;
  db.add_account(test::imap_account_row("quiet@example.com", server.port(), "quiet", "pw"));
  auto start = Clock::now();
  auto r = test::run_bridge({"folders", "--account", "quiet@example.com"}, limited(db));
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vornel-bridge: imap: tls handshake: no answer from the server within 2 s\n");
}

TEST(TimeLimitsEndToEnd, TheMcpServerAnswersACallToASilentServerAndServesTheNext) {
  test::FakeImap server({.silent = true});
  test::TestDatabase db;
  db.add_account(test::imap_account_row("quiet@example.com", server.port(), "quiet", "pw"));
  test::RunOptions options = limited(db);
  options.stdin_data =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_folders","arguments":{"account":"quiet@example.com"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
      "\n";
  auto start = Clock::now();
  auto r = test::run_bridge({"mcp"}, options);
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_EQ(r.status, 0);
  std::map<int, Json> answers;  // by id, whatever order they came in
  for (std::size_t at = 0, lf; (lf = r.out.find('\n', at)) != std::string::npos; at = lf + 1) {
    Json answer = Json::parse(r.out.substr(at, lf - at));
    answers[answer["id"].get<int>()] = answer["result"];
  }
  ASSERT_EQ(answers.size(), 2u) << r.out;
  EXPECT_EQ(answers[1]["isError"], true);
  EXPECT_EQ(answers[1]["content"][0]["text"],
            "imap: tls handshake: no answer from the server within 2 s");
  EXPECT_EQ(answers[2], Json::object());
}

TEST(TimeLimitsEndToEnd, ASendEndsAtTheLimitAndASilentSentFolderDoesNotHoldItBack) {
  // The Sent folder's server takes the APPEND literal and never answers.
  test::FakeImap imap({.script =
                           [](const test::FakeImap::Command& c) {
                             return c.name == "APPEND" ? test::FakeImap::Reply::stall()
                                                       : test::FakeImap::standard_reply(c);
                           },
                       .tls = true});
  struct Case {
    std::string silent_at;  // of the SMTP server
    int status;
    std::string err;
  };
  for (const Case& c : {Case{"greeting", 1,
                             "vornel-bridge: smtp: send: greeting: no answer from the server "
                             "within 2 s\n"},
                        Case{"", 0, ""}}) {
    SCOPED_TRACE(c.silent_at);
    test::FakeSmtp smtp({.silent_at = c.silent_at});
    test::TestDatabase db;
    test::AccountRow row = test::imap_account_row("send@example.com", imap.port(), "s", "pw");
    row.smtp_mode = "smtp";
    row.smtp_host = "localhost";
    row.smtp_port = smtp.port();
    row.smtp_security = "starttls";
    row.smtp_password_enc = "smtp-pw";
    db.add_account(row);
    db.add_folder(1, "sent", "Sent");
    auto start = Clock::now();
    auto r = test::run_bridge({"send", "--account", "send@example.com", "--to", "to@example.org",
                               "--subject", "Hi", "--text", "Hello"},
                              limited(db));
    EXPECT_LT(Clock::now() - start, kBound);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      Json out = Json::parse(r.out);
      EXPECT_EQ(out["sent"], true);
      EXPECT_EQ(out["savedToSentFolder"], false);
    }
  }
}

}  // namespace
}  // namespace vb
