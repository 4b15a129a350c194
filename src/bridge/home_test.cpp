/*
 * Checks home discovery against a real database in a temporary fixture: the forms of path
 * accepted, the order of the candidates and the exact text of the failure. Inputs are filled by
 * hand, so the machine's own environment plays no part.
 */
#include "bridge/home.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../../tests/support/test_db.h"

namespace vb {
namespace {

namespace fs = std::filesystem;

TEST(HomeDiscovery, EveryFormOfHomeFindsTheSameDatabase) {
  test::TestDatabase db;
  const fs::path home = db.home();
  // The folder, a file name in it, the vornel-files folder and the database itself must all
  // resolve to the same home.
  for (const fs::path& given : {home, home / "Vornel.exe", home / "vornel-files", db.database()}) {
    DiscoveryInputs in;
    in.home_option = given.string();
    auto found = find_home(in);
    ASSERT_TRUE(found) << given;
    EXPECT_EQ(found->home, home) << given;
    EXPECT_EQ(found->database, db.database());
    EXPECT_EQ(found->resolved_via, "--home");
  }
}

TEST(HomeDiscovery, FallsThroughCandidatesInOrder) {
  test::TestDatabase db;
  DiscoveryInputs in;
  in.home_option = "/nonexistent/place";
  // The padding must be trimmed off, and the missing --home place must be passed over without
  // ending the search.
  in.vornel_home = "  " + db.home().string() + "\n";
  auto found = find_home(in);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->resolved_via, "VORNEL_HOME");

  DiscoveryInputs by_profile;
  // A blank variable is skipped, leaving the profile's Desktop folder as the only candidate.
  by_profile.vornel_home = "   ";
  fs::create_directories(db.home().parent_path() / "Desktop");
  by_profile.user_profile = db.home().parent_path().string();
  fs::rename(db.home(), db.home().parent_path() / "Desktop" / "Vornel-Mail");
  found = find_home(by_profile);
  // Moved back before the assertions, because a failing ASSERT leaves the test at once and the
  // fixture's paths would no longer match the disk.
  fs::rename(db.home().parent_path() / "Desktop" / "Vornel-Mail", db.home());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->resolved_via, "default (Desktop\\Vornel-Mail)");
}

TEST(HomeDiscovery, NotFoundListsEveryPlaceTried) {
  test::TestDatabase db;
  fs::path dir_named_db = db.home() / "x" / "vornel.db";
  fs::create_directories(dir_named_db);  // a directory is not a database
  DiscoveryInputs in;
  in.home_option = (db.home() / "x").string();
  // Blank, so the expected text below has no VORNEL_HOME line; the other four follow in candidate
  // order.
  in.vornel_home = " ";
  in.executable = fs::path("/opt/bin/vornel-bridge");
  in.user_profile = "/p";
  in.home_env = "/h";
  auto found = find_home(in);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(),
            "could not find a Vornel database. Point the bridge at the folder holding Vornel.exe "
            "with --home <path> or the VORNEL_HOME environment variable.\ntried:\n  " +
                (db.home() / "x" / "vornel-files" / "vornel.db").string() +
                " (--home)\n  /opt/bin/vornel-files/vornel.db (bridge exe directory)\n"
                "  /p/Desktop/Vornel-Mail/vornel-files/vornel.db (default (Desktop\\Vornel-Mail))\n"
                "  /h/Vornel-Mail/vornel-files/vornel.db (default (~/Vornel-Mail))");
  // With no inputs there are no candidates, and the message ends right after its 7-character
  // heading.
  EXPECT_EQ(find_home({}).error().substr(find_home({}).error().size() - 7), "tried:\n");
}

}  // namespace
}  // namespace vb
