// `vornel-bridge folders` end to end: the real binary, a test database and a
// private Dovecot.
#include <gtest/gtest.h>

#include "../support/run_bridge.h"
#include "../support/servers.h"
#include "../support/test_db.h"
#include "common/json.h"

namespace vb {
namespace {

TEST(FoldersCommand, ListsEveryFolderWithItsFlags) {
  test::Dovecot server;
  server.add_user("fold", "pw", {"Deleted Items", "caf\u00e9"});
  test::TestDatabase db;
  test::AccountRow row = test::imap_account_row("fold@example.com", server.imaps_port(), "fold", "pw");
  db.add_account(row);
  // The second account copies the first and changes its id, its address and the security mode, so
  // the mode is what the refusal at the end turns on.
  test::AccountRow plain = row;
  plain.id = 2;
  plain.email = "plain@example.com";
  plain.imap_security = "none";
  db.add_account(plain);
  test::RunOptions options;
  options.env["VORNEL_HOME"] = db.home().string();

  auto r = test::run_bridge({"folders", "--account", "fold@example.com"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  Json out = Json::parse(r.out);
  EXPECT_EQ(out["account"], "fold@example.com");
  std::map<std::string, Json> by_name;
  for (const auto& f : out["folders"]) {
    EXPECT_EQ(f["name"], f["path"]);
    by_name[f["name"].get<std::string>()] = f["flags"];
  }
  EXPECT_EQ(by_name["Trash"], Json::parse(R"(["\\HasNoChildren", "Trash"])"));
  // The Trash mark does not come from a name that sounds like it: this folder holds deleted mail
  // by its name, yet has only the server's flag.
  EXPECT_EQ(by_name["Deleted Items"], Json::parse(R"(["\\HasNoChildren"])"));
  EXPECT_TRUE(by_name.count("caf&AOk-"));  // modified UTF-7 is reported as sent
  // Two of the eight were added above; the other six come with the test user. Looking up a missing
  // name in the map would add it, but the checks above would already have failed on its empty
  // flags.
  EXPECT_EQ(by_name.size(), 8u);

  // A refused account leaves stdout to no report: the reason goes to stderr with status 1.
  auto refused = test::run_bridge({"folders", "--account", "plain@example.com"}, options);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "vornel-bridge: config: Plain IMAP is not supported \u2014 choose SSL or STARTTLS\n");
}

}  // namespace
}  // namespace vb
