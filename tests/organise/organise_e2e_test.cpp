// trash, move and mark-read through the real binary against Dovecot: the
// JSON on stdout, the error line on stderr, and the server afterwards.
#include <gtest/gtest.h>

#include "../support/run_bridge.h"
#include "mail_account.h"

namespace vb::test {
namespace {

// Each run is a separate process, so one command sees the effects of another only through this
// home folder and the mail server.
RunOptions at(const MailAccount& account) {
  RunOptions o;
  o.unset_env = {"USERPROFILE"};
  o.env["VORNEL_HOME"] = account.database().home().string();
  return o;
}

// Expects exit status 0 and an empty stderr, so even a stray warning fails the test. Parsing has
// exceptions turned off: output that is not JSON comes back as a discarded value.
Json output_of(const RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return Json::parse(r.out, nullptr, false);
}

TEST(OrganiseEndToEnd, TrashMoveAndMarkReadCommands) {
  MailAccount account(shared_dovecot(true, true));
  const std::uint32_t a = account.deliver("INBOX", "a");
  const std::uint32_t b = account.deliver("INBOX", "b");
  const std::string who = account.email();
  // The later delivery goes first, so finding "b" at index 0 of the dry run shows that the report
  // keeps the order asked for.
  const std::string uids = std::to_string(b) + "," + std::to_string(a);

  Json dry =
      output_of(run_bridge({"trash", "--account", who, "--uid", uids, "--dry-run"}, at(account)));
  EXPECT_EQ(dry["dryRun"], true);
  EXPECT_EQ(dry["wouldMove"].size(), 2u);
  EXPECT_EQ(dry["wouldMove"][0]["subject"], "b");
  EXPECT_EQ(account.uids("Trash").size(), 0u);

  Json trashed = output_of(run_bridge({"trash", "--account", who, "--uid", uids}, at(account)));
  EXPECT_EQ(trashed["method"], "MOVE");
  EXPECT_EQ(trashed["moved"].size(), 2u);
  EXPECT_EQ(account.uids("INBOX").size(), 0u);

  // A moved message gets a new uid in its destination folder, so neither a nor b can be used here.
  const std::string in_trash = std::to_string(account.uids("Trash").front());
  Json back = output_of(
      run_bridge({"move", "--account", who, "--from", "Trash", "--to", "inbox", "--uid", in_trash},
                 at(account)));
  // The command was given "inbox" in lower case; the report carries the server's spelling.
  EXPECT_EQ(back["to"], "INBOX");
  // Stops the test here if the count is wrong, since front() on an empty vector is undefined.
  ASSERT_EQ(account.uids("INBOX").size(), 1u);

  const std::uint32_t restored = account.uids("INBOX").front();
  Json read = output_of(
      run_bridge({"mark-read", "--account", who, "--uid", std::to_string(restored)}, at(account)));
  EXPECT_EQ(read["updated"], Json::array({restored}));
  EXPECT_EQ(account.flags("INBOX", restored), std::vector<std::string>{"\\Seen"});
  Json unread = output_of(run_bridge(
      {"mark-read", "--account", who, "--uid", std::to_string(restored), "--unread"}, at(account)));
  EXPECT_EQ(unread["seen"], false);
  EXPECT_TRUE(account.flags("INBOX", restored).empty());

  RunResult refused =
      run_bridge({"trash", "--account", who, "--folder", "trash", "--uid", in_trash}, at(account));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(
      refused.err,
      "vornel-bridge: Trash is the Trash already, and nothing is ever deleted from it here\n");
  // Two messages were trashed and one moved back, so one remains after the refusal.
  EXPECT_EQ(account.uids("Trash").size(), 1u);
}

}  // namespace
}  // namespace vb::test
