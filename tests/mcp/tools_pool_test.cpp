// Tool calls share the process-wide IMAP session pool: later calls on the
// same account reuse the connection of the first, and a connection that the
// server dropped between calls (or in the middle of a large message) is
// replaced without the caller noticing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "../support/fake_imap.h"
#include "../support/servers.h"
#include "../support/test_db.h"
#include "common/runtime.h"
#include "mcp/tools.h"

namespace vb {
namespace {

using test::FakeImap;

int count_logins(const FakeImap& server) {
  int logins = 0;
  for (const auto& command : server.commands()) logins += command.name == "LOGIN";
  return logins;
}

TEST(McpToolsPool, CallsReuseOneConnectionAndSurviveADroppedOne) {
  test::test_pki();
  // The second LIST on the first connection is answered, then the server
  // hangs up, as a server does with a connection it considers idle.
  auto lists_on_first = std::make_shared<std::atomic<int>>(0);
  FakeImap::Options options;
  options.tls = true;
  options.script = [lists_on_first](const FakeImap::Command& c) {
    FakeImap::Reply reply = FakeImap::standard_reply(c);
    if (c.name == "LIST" && c.connection == 0 && ++*lists_on_first == 2) {
      reply.action = FakeImap::Action::Close;
    }
    return reply;
  };
  FakeImap server(options);

  test::TestDatabase db;
  db.add_account(
      test::imap_account_row("pool-user@example.test", server.port(), "pool-user", "pool-password"));
  auto store = open_store(db.database());
  ASSERT_TRUE(store.ok()) << store.error();
  BridgeContext context{db.home(), db.database(), "test", std::move(store).value()};

  auto list_folders = [&context] {
    return run_sync(call_tool(context, "list_folders", Json{{"account", "pool-user"}}));
  };
  Json first = list_folders();
  ASSERT_EQ(first["isError"], false) << first;
  Json second = list_folders();
  EXPECT_EQ(second, first);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(count_logins(server), 1);

  // The dropped connection fails the next call, which is retried on a new one.
  Json third = list_folders();
  EXPECT_EQ(third, first);
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(count_logins(server), 2);
}

TEST(McpToolsPool, ALargeReadCutOnAPooledConnectionIsReadWholeOnANewOne) {
  test::test_pki();
  // Large enough to be parsed while it arrives. On the pooled connection
  // the server hangs up halfway through it; on the new one it sends it all.
  const std::string raw = "Subject: big\r\n\r\n" + std::string(std::size_t{5} << 20, 'x') + "\r\n";
  const std::string answer =
      "* 1 FETCH (UID 7 BODY[] {" + std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n";
  FakeImap::Options options;
  options.tls = true;
  options.script = [&answer](const FakeImap::Command& c) {
    if (c.name != "UID FETCH") return FakeImap::standard_reply(c);
    if (c.connection == 0) return FakeImap::Reply::close(answer.substr(0, answer.size() / 2));
    return FakeImap::Reply::keep(answer + c.tag + " OK done\r\n");
  };
  FakeImap server(options);

  test::TestDatabase db;
  db.add_account(test::imap_account_row("big@example.test", server.port(), "big", "pw"));
  auto store = open_store(db.database());
  ASSERT_TRUE(store.ok()) << store.error();
  BridgeContext context{db.home(), db.database(), "test", std::move(store).value()};

  Json listed = run_sync(call_tool(context, "list_folders", Json{{"account", "big"}}));
  ASSERT_EQ(listed["isError"], false) << listed;
  Json read = run_sync(call_tool(context, "read_message", Json{{"account", "big"}, {"uid", 7}}));
  ASSERT_EQ(read["isError"], false) << read["content"];
  EXPECT_EQ(read["structuredContent"]["subject"], "big");
  EXPECT_EQ(read["structuredContent"]["text"].get<std::string>().size(), 20000u);
  EXPECT_EQ(server.connections(), 2);
}

}  // namespace
}  // namespace vb
