// The real binary, end to end: what reaches stdout and stderr, and the exit
// status, for the front end's own answers and errors.
#include <gtest/gtest.h>

#include <fstream>

#include "../support/run_bridge.h"
#include "../support/test_db.h"
#include "common/version.h"

namespace vb {
namespace {

using test::run_bridge;
using test::RunOptions;

// An environment in which discovery finds nothing (the build folder has no
// vornel-files next to the binary).
RunOptions nowhere() {
  RunOptions o;
  o.unset_env = {"VORNEL_HOME", "USERPROFILE"};
  o.env["HOME"] = "/nonexistent-home";
  return o;
}

RunOptions at(const test::TestDatabase& db) {
  RunOptions o = nowhere();
  o.env["VORNEL_HOME"] = db.home().string();
  return o;
}

TEST(CommandLineEndToEnd, HelpAndVersionNeedNoDatabase) {
  auto help = run_bridge({}, nowhere());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("vornel-bridge \xE2\x80\x94", 0), 0u);
  EXPECT_EQ(help.out.substr(help.out.size() - 2), "\n\n");

  for (auto args : std::vector<std::vector<std::string>>{
           {"--version", "--help"}, {"--help", "--version"}, {"frobnicate", "--version"}}) {
    auto r = run_bridge(args, nowhere());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vornel-bridge " + std::string(kVersion) + "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLineEndToEnd, ErrorsGoToStderrWithStatusOne) {
  test::TestDatabase db;
  struct Case {
    std::vector<std::string> args;
    bool with_db;
    std::string err;
  } cases[] = {
      {{"--help", "--to"}, false, "vornel-bridge: --to expects a value\n"},
      {{"frob"}, true, "vornel-bridge: unknown command \"frob\". Run `vornel-bridge --help`.\n"},
      {{"read"}, true, "vornel-bridge: --uid is required\n"},
      {{"move", "--to", "x"}, true, "vornel-bridge: --account is required\n"},
      {{"messages", "--account", "a", "--limit", "x"}, true,
       "vornel-bridge: --limit expects a number, got \"x\"\n"},
      {{"doctor", "--max-recipients", "-1"}, true,
       "vornel-bridge: --max-recipients expects a number, got \"-1\"\n"},
      {{"send", "--account", "a", "--subject", "s", "--html-file", "/nonexistent/f"}, true,
       "vornel-bridge: read /nonexistent/f: No such file or directory\n"},
      // Windows hands programs UTF-16 arguments: the invalid byte arrives as
      // U+FFFD, a valid but unexpected argument.
      {{"doctor", "\xFF"}, true,
       test::testing_windows_exe()
           ? "vornel-bridge: unexpected argument \"\xEF\xBF\xBD\"\n"
           : "vornel-bridge: argument \"\xEF\xBF\xBD\" is not valid UTF-8\n"},
  };
  for (const auto& c : cases) {
    auto r = run_bridge(c.args, c.with_db ? at(db) : nowhere());
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CommandLineEndToEnd, OutsideTextReachesStderrWithoutControlSequences) {
  test::TestDatabase db;
  // A title change, a bell and a screen clear inside a path that ends up in
  // the error line.
  const std::string path = "/nonexistent/\x1b]0;owned\x07\x1b[2J\xC2\x9B" "31m";
  auto r = run_bridge({"send", "--account", "a", "--subject", "s", "--html-file", path}, at(db));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vornel-bridge: read /nonexistent/\\u{1b}]0;owned\\u{7}\\u{1b}[2J\\u{9b}31m: ",
                        0),
            0u)
      << r.err;
  ASSERT_EQ(r.err.back(), '\n');
  for (char c : r.err.substr(0, r.err.size() - 1)) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << r.err;
  }
}

TEST(CommandLineEndToEnd, WithoutDatabaseEvenUnknownCommandsReportDiscovery) {
  auto r = run_bridge({"frob"}, nowhere());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("vornel-bridge: could not find a Vornel database.", 0), 0u);
  // Windows always has a profile folder, and its default sits on the desktop.
  const std::string last_tried =
      test::testing_windows_exe()
          ? "\\Desktop\\Vornel-Mail\\vornel-files\\vornel.db (default (Desktop\\Vornel-Mail))\n"
          : "\n  /nonexistent-home/Vornel-Mail/vornel-files/vornel.db (default (~/Vornel-Mail))\n";
  EXPECT_NE(r.err.find(last_tried), std::string::npos) << r.err;
}

TEST(CommandLineEndToEnd, NotADatabaseFile) {
  test::TestDatabase db;
  db.exec("SELECT 1");
  std::filesystem::resize_file(db.database(), 0);
  {
    std::ofstream f(db.database(), std::ios::binary);
    f << std::string(4096, 'x');
  }
  auto r = run_bridge({"accounts"}, at(db));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not a database"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vb
