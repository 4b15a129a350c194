// The real binary as an MCP server with requests in flight at once, talked
// to line by line: a call held by a stalled scripted IMAP server does not
// hold up pings or calls for another account, a cancelled call is never
// answered and leaves its account usable, and at the end of input a call
// still running is answered before the process exits.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "../support/fake_imap.h"
#include "../support/run_bridge.h"
#include "../support/servers.h"
#include "../support/test_db.h"
#include "common/json.h"

namespace vb {
namespace {

using namespace std::chrono_literals;
using test::FakeImap;

// Answers by id, as they arrive; notifications are skipped.
class Answers {
 public:
  explicit Answers(test::BridgeProcess& process) : process_(process) {}

  // The answer for `id`, waiting up to `timeout` for it; null when none came.
  Json wait_for(const Json& id, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!seen_.contains(render_compact(id))) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      auto line = process_.read_line(left);
      if (!line) return nullptr;
      Json message = Json::parse(*line);  // every line is one whole JSON text
      order_.push_back(render_compact(message.value("id", Json())));
      if (message.contains("id")) seen_[render_compact(message["id"])] = message;
    }
    return seen_[render_compact(id)];
  }
  bool has(const Json& id) const { return seen_.contains(render_compact(id)); }
  const std::vector<std::string>& order() const { return order_; }

 private:
  test::BridgeProcess& process_;
  std::map<std::string, Json> seen_;
  std::vector<std::string> order_;
};

std::string call(const std::string& id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":")" + id + R"(","method":"tools/call","params":{"name":")" +
         tool + R"(","arguments":)" + arguments + "}}";
}

TEST(McpConcurrencyEndToEnd, StalledCallsHoldUpNothingAndCancelledOnesAreNeverAnswered) {
  test::test_pki();  // the scripted servers' certificates are trusted
  // Ana's server never answers the first message fetch; later ones come
  // after half a second.
  FakeImap ana_server({.script = [](const FakeImap::Command& c) {
                         if (c.name == "UID FETCH" && c.connection == 0) return FakeImap::Reply::stall();
                         if (c.name == "UID FETCH") std::this_thread::sleep_for(500ms);
                         return FakeImap::standard_reply(c);
                       },
                       .tls = true});
  FakeImap bo_server({.tls = true});
  test::TestDatabase db;
  auto ana = test::imap_account_row("ana@example.test", ana_server.port(), "ana", "pw");
  auto bo = test::imap_account_row("bo@example.test", bo_server.port(), "bo", "pw");
  bo.id = 2;
  db.add_account(ana);
  db.add_account(bo);

  test::RunOptions options;
  options.unset_env = {"USERPROFILE"};
  options.env["HOME"] = "/nonexistent-home";
  options.env["VORNEL_HOME"] = db.home().string();
  test::BridgeProcess bridge({"mcp"}, options);
  Answers answers(bridge);

  bridge.send(call("held", "read_message", R"({"account":"ana","uid":7})"));
  bridge.send(R"({"jsonrpc":"2.0","id":"ping","method":"ping"})");
  EXPECT_EQ(answers.wait_for("ping")["result"], Json::object());
  // Calls for another account proceed; bo's account is also named by id.
  bridge.send(call("other", "list_folders", R"({"account":2})"));
  EXPECT_EQ(answers.wait_for("other")["result"]["isError"], false);
  EXPECT_FALSE(answers.has("held"));

  // Cancelled: never answered, and ana's next call works on a new connection.
  bridge.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"held"}})");
  bridge.send(call("after", "list_folders", R"({"account":"ana"})"));
  Json after = answers.wait_for("after");
  EXPECT_EQ(after["result"]["isError"], false) << after;
  EXPECT_EQ(ana_server.connections(), 2);

  // At the end of input a call still running is answered, then the process exits.
  bridge.send(call("last", "read_message", R"({"account":"ana","uid":8})"));
  bridge.close_stdin();
  EXPECT_FALSE(answers.wait_for("last").is_null());
  EXPECT_EQ(bridge.wait(15s), 0) << bridge.err();
  EXPECT_FALSE(answers.has("held"));
  EXPECT_EQ(answers.order(),
            (std::vector<std::string>{"\"ping\"", "\"other\"", "\"after\"", "\"last\""}));
}

}  // namespace
}  // namespace vb
