// The Secret Service body against a real keyring (the test command runs the
// suite inside tests/support/with-keyring.sh), checked both ways with
// secret-tool, which addresses entries by the same two attributes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "../support/process.h"
#include "../support/run_bridge.h"
#include "../support/test_db.h"
#include "common/json.h"
#include "store/credential_store.h"
#include "store/credentials.h"

namespace vb {
namespace {

using test::run_checked;
using test::run_command;

bool keyring_available() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") || std::getenv("VB_REQUIRE_KEYRING");
}

// A user name no other run or test uses.
std::string unique_user(const std::string& kind) {
  static int counter = 0;
  return kind + ".vbtest-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

void tool_store(const std::string& service, const std::string& user, const std::string& secret) {
  run_checked({"secret-tool", "store", "--label=" + user + "." + service, "service", service,
               "username", user},
              secret);
}

// The secret secret-tool finds, or "<none>".
std::string tool_lookup(const std::string& service, const std::string& user) {
  auto r = run_command({"secret-tool", "lookup", "service", service, "username", user});
  return r.status == 0 ? r.out : "<none>";
}

std::string read_text(const std::string& service, const std::string& user) {
  CredentialRead r = platform_credential_store().read(service, user);
  if (auto* s = std::get_if<Secret>(&r)) return std::string(s->reveal());
  if (std::holds_alternative<CredentialNotFound>(r)) return "<none>";
  return "<failure: " + std::get<CredentialFailure>(r).reason + ">";
}

class SecretServiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_available()) GTEST_SKIP() << "no D-Bus session bus (run under with-keyring.sh)";
    set_credential_store_for_testing(nullptr);
  }
};

TEST_F(SecretServiceStore, ReadsWritesAndDeletesLikeSecretTool) {
  CredentialStore& store = platform_credential_store();
  const std::string user = unique_user("imap");
  EXPECT_EQ(read_text("vornel", user), "<none>");

  tool_store("vornel", user, "from the tool \xC3\xBC");
  EXPECT_EQ(read_text("vornel", user), "from the tool \xC3\xBC");
  EXPECT_EQ(read_text("loom-post", user), "<none>");

  // Writing over an entry made by the tool replaces it rather than adding one.
  ASSERT_TRUE(std::holds_alternative<std::monostate>(
      store.write("vornel", user, Secret("from us"))));
  EXPECT_EQ(tool_lookup("vornel", user), "from us");
  const std::string listing =
      run_checked({"secret-tool", "search", "--all", "service", "vornel", "username", user});
  EXPECT_NE(listing.find("label = " + user + ".vornel"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("[", 1), std::string::npos) << "more than one entry:\n" << listing;

  EXPECT_TRUE(std::holds_alternative<std::monostate>(store.remove("vornel", user)));
  EXPECT_EQ(tool_lookup("vornel", user), "<none>");
  EXPECT_TRUE(std::holds_alternative<CredentialNotFound>(store.remove("vornel", user)));
  EXPECT_EQ(read_text("vornel", user), "<none>");
}

TEST_F(SecretServiceStore, LegacyEntryMigratesEndToEnd) {
  const std::string user = unique_user("smtp");
  tool_store("loom-post", user, "legacy secret");

  auto secret = resolve_secret(user, "__keychain__");
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->reveal(), "legacy secret");
  EXPECT_EQ(tool_lookup("vornel", user), "legacy secret");
  EXPECT_EQ(tool_lookup("loom-post", user), "<none>");

  secret = resolve_secret(user, "__keychain__");
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->reveal(), "legacy secret");
  (void)platform_credential_store().remove("vornel", user);
}

// The whole chain in the real binary: a row holding the marker, its secret
// put in the keyring by another tool, and doctor counting the account.
TEST_F(SecretServiceStore, DoctorReadsKeyringEntriesOfMarkedRows) {
  test::TestDatabase db;
  test::AccountRow row;
  row.id = 900000 + getpid() % 100000;
  row.email = "kr@example.com";
  row.imap_password_enc = "__keychain__";
  db.add_account(row);
  const std::string user = "imap." + std::to_string(row.id);
  test::RunOptions options;
  options.env["VORNEL_HOME"] = db.home().string();

  auto before = test::run_bridge({"doctor", "--compact"}, options);
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(Json::parse(before.out)["accountsWithCredentials"], 0);

  tool_store("vornel", user, "imap secret");
  auto after = test::run_bridge({"doctor", "--compact"}, options);
  (void)platform_credential_store().remove("vornel", user);
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(Json::parse(after.out)["accountsWithCredentials"], 1);
  EXPECT_EQ(after.out.find("imap secret"), std::string::npos);
}

}  // namespace
}  // namespace vb
