// The real binary as an MCP server: the banner, answers on stdout only, the
// exit status at end of input, errors for unreadable input, and tool results
// that carry exactly what the command line prints for the same operation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/run_bridge.h"
#include "../support/test_db.h"
#include "common/json.h"

namespace vb {
namespace {

using test::run_bridge;
using test::RunOptions;

// HOME leads nowhere and USERPROFILE is unset, so only VORNEL_HOME can lead the binary to a
// database, and never to one of the person running the tests. The input is handed over whole; its
// end is what makes the MCP server exit.
RunOptions at(const test::TestDatabase& db, std::string input) {
  RunOptions o;
  o.unset_env = {"USERPROFILE"};
  o.env["HOME"] = "/nonexistent-home";
  o.env["VORNEL_HOME"] = db.home().string();
  o.stdin_data = std::move(input);
  return o;
}

// Port 1 on the local machine stands in for a mail server, because no test here gets as far as
// needing one: the calls list accounts or fail before any mail is fetched or sent.
void add_sample_account(test::TestDatabase& db) {
  test::AccountRow row;
  row.id = 4;
  row.email = "ana@example.test";
  row.display_name = "Ana";
  row.imap_host = "127.0.0.1";
  row.imap_port = 1;
  row.imap_security = "ssl";
  row.imap_username = "ana";
  row.imap_password_enc = "secret";
  row.smtp_mode = "smtp";
  db.add_account(row);
}

// Takes the path and the way it was found from a doctor run in the same environment, so the banner
// is checked against the binary's own answer and not a path spelled out here.
std::string expected_banner(const test::TestDatabase& db) {
  auto doctor = run_bridge({"doctor"}, at(db, ""));
  Json report = Json::parse(doctor.out);
  return "vornel-bridge mcp: serving " + report["database"].get<std::string>() + " (" +
         report["resolvedVia"].get<std::string>() + ")\n";
}

TEST(McpServerEndToEnd, ServesUntilEndOfInputWithOnlyProtocolOnStdout) {
  test::TestDatabase db;
  add_sample_account(db);
  // The input mixes the line forms a client may send: CRLF endings, an empty line, and a last
  // request with no line end. The notification and the empty line get no answer, so five lines
  // give three answers, with ids 0, 1 and "last".
  std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
      "\"2024-11-05\",\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}\r\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\r\n"
      "\r\n"
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":"
      "\"list_accounts\"}}\r\n"
      "{\"jsonrpc\":\"2.0\",\"id\":\"last\",\"method\":\"ping\"}";
  auto r = run_bridge({"mcp"}, at(db, input));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, expected_banner(db));

  std::vector<Json> answers;
  std::size_t start = 0;
  // Each piece must parse as JSON, so a stray log line on stdout would fail here. start ends up
  // just past the last line feed, which equals the size only when nothing follows it.
  for (std::size_t lf; (lf = r.out.find('\n', start)) != std::string::npos; start = lf + 1) {
    answers.push_back(Json::parse(r.out.substr(start, lf - start)));
  }
  ASSERT_EQ(start, r.out.size()) << "output must end with a line feed";
  ASSERT_EQ(answers.size(), 3u) << r.out;
  EXPECT_EQ(answers[0]["result"]["protocolVersion"], "2024-11-05");
  // The tool call runs apart from the reader: the ping after it may be
  // answered first.
  if (answers[1]["id"] == "last") std::swap(answers[1], answers[2]);
  // The string id has to come back as a string, and the request without a line end still counts.
  EXPECT_EQ(answers[2], Json::parse(R"({"jsonrpc":"2.0","id":"last","result":{}})"));

  // The tool's text is exactly the command line's pretty output.
  auto cli = run_bridge({"accounts"}, at(db, ""));
  ASSERT_EQ(cli.status, 0) << cli.err;
  EXPECT_EQ(answers[1]["id"], 1);
  EXPECT_EQ(answers[1]["result"]["isError"], false);
  // The tool's text lacks the final line feed that the command line prints, so it is added before
  // comparing.
  EXPECT_EQ(answers[1]["result"]["content"][0]["text"].get<std::string>() + "\n", cli.out);
}

// The command line and the tool both refuse to attach the client's own
// database, here through a link outside its folder; nothing is sent (a
// dry run would otherwise show the attachment).
TEST(McpServerEndToEnd, TheClientsDatabaseIsNeverAnAttachment) {
  test::TestDatabase db;
  add_sample_account(db);
  // The link's own path looks harmless and lies outside the data folder, so a refusal shows that
  // its target is what gets checked.
  const std::filesystem::path link = db.home() / "innocent.pdf";  // beside the data folder
  std::error_code ec;
  // The error code form does not throw, so a system that doesn't let this user make links skips
  // the test instead of failing it.
  std::filesystem::create_symlink(db.database(), link, ec);
  if (ec) GTEST_SKIP() << "no links here: " << ec.message();
  // The message names the link as the caller gave it, not the file it leads to.
  const std::string refusal =
      "refusing to attach " + link.string() + ": it is inside Vornel's data folder";

  auto cli = run_bridge({"send", "--account", "ana@example.test", "--to", "b@example.test",
                         "--subject", "s", "--text", "t", "--attach", link.string(), "--dry-run"},
                        at(db, ""));
  EXPECT_EQ(cli.status, 1);
  EXPECT_EQ(cli.out, "");
  EXPECT_EQ(cli.err, "vornel-bridge: " + refusal + "\n");

  const Json call = {{"id", 1},
                     {"method", "tools/call"},
                     {"params",
                      {{"name", "send_email"},
                       {"arguments",
                        {{"account", "ana@example.test"},
                         {"to", {"b@example.test"}},
                         {"subject", "s"},
                         {"text", "t"},
                         {"attachments", {link.string()}},
                         {"dryRun", true}}}}}};
  // The call goes in without an initialize before it and without a jsonrpc member, and is still
  // answered.
  auto mcp = run_bridge({"mcp"}, at(db, render_compact(call) + "\n"));
  EXPECT_EQ(mcp.status, 0);
  const Json answer = Json::parse(mcp.out.substr(0, mcp.out.find('\n')));
  EXPECT_EQ(answer["result"]["isError"], true);
  // The same sentence as on the command line, without the "vornel-bridge: " in front. The refusal
  // is a tool result, so the server itself still exits with 0.
  EXPECT_EQ(answer["result"]["content"][0]["text"], refusal);
}

// A missing argument, an unknown account and an unknown tool all come back as results with isError
// set, not as protocol errors, and none of them ends the session.
TEST(McpServerEndToEnd, ToolFailuresAreResultsAndTheSessionGoesOn) {
  test::TestDatabase db;
  add_sample_account(db);
  std::string input =
      R"({"id":1,"method":"tools/call","params":{"name":"read_message","arguments":{"account":"ana"}}})"
      "\n"
      R"({"id":2,"method":"tools/call","params":{"name":"list_folders","arguments":{"account":"nobody@x.test"}}})"
      "\n"
      R"({"id":3,"method":"tools/call","params":{"name":"no_such_tool"}})"
      "\n";
  auto r = run_bridge({"mcp"}, at(db, input));
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines;
  for (std::size_t start = 0, lf; (lf = r.out.find('\n', start)) != std::string::npos;
       start = lf + 1) {
    lines.push_back(r.out.substr(start, lf - start));
  }
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // Compared as text, so this also fixes the order of the keys, which is alphabetical, and the
  // lack of spaces. The answer has jsonrpc although the request left it out.
  EXPECT_EQ(lines[0],
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"uid is required","type":"text"}],"isError":true}})");
  Json unknown_account = Json::parse(lines[1]);
  EXPECT_EQ(unknown_account["result"]["isError"], true);
  // Only the presence of a message is checked here, not its wording.
  EXPECT_FALSE(unknown_account["result"]["content"][0]["text"].get<std::string>().empty());
  EXPECT_EQ(lines[2],
            R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool: no_such_tool","type":"text"}],"isError":true}})");
}

TEST(McpServerEndToEnd, InvalidUtf8AndBatchesGetErrorsAndTheSessionGoesOn) {
  test::TestDatabase db;
  // C3 opens a two-byte sequence and 28 cannot continue it, so the second line is not UTF-8. The
  // good pings before and after show that one bad line costs only itself.
  auto r = run_bridge({"mcp"}, at(db, "{\"id\":1,\"method\":\"ping\"}\n\xC3\x28\n"
                                      "[{\"id\":2,\"method\":\"ping\"}]\n"
                                      "{\"id\":3,\"method\":\"ping\"}\n"));
  EXPECT_EQ(r.status, 0);
  // Neither refused line gives an id to answer to, so both errors carry null. The batch is refused
  // as a whole: the ping with id 2 inside it is never answered.
  EXPECT_EQ(r.out,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"parse error: the line is not valid "
            "UTF-8\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32600,\"message\":\"invalid request: batches are not "
            "supported\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  // The errors belong to the protocol and go to stdout; stderr holds nothing but the banner.
  EXPECT_EQ(r.err, expected_banner(db));
}

}  // namespace
}  // namespace vb
