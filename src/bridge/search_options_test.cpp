/*
 * Feeds argument lists through the real command-line parser into search_request and checks the
 * resulting fields or the exact error text. Going through the parser means its own rules, such as
 * the last value winning, are covered as well. Three tests cover a full set of options, the
 * defaults with the opposite flags, and the order in which errors are found.
 */
#include "bridge/search_options.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

// Returns a value, so it cannot use ASSERT, which only works in void functions. A parse failure is
// recorded and an empty CommandLine lets the test go on.
CommandLine line(const std::vector<std::string>& args) {
  auto parsed = parse_command_line(args);
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? parsed.value() : CommandLine{};
}

TEST(SearchOptions, ReadsEveryCriterionAndThePaging) {
  // --subject appears twice on purpose, with other options between, to show that the later value
  // replaces the first. " ann " has padding to be trimmed, while " Archive " must keep its own.
  auto request = search_request(line(
      {"search", "--account", "me", "--folder", " Archive ", "--from", " ann ", "--to", "bob",
       "--cc", "carl", "--subject", "Grüße", "--body", "b", "--text", "t", "--since",
       "2026-01-31", "--before", "2026-02-01", "--unread", "--flagged", "--answered",
       "--larger", "10", "--smaller", "20", "--limit", "500", "--offset", "40", "--snapshot",
       "1.2.INBOX", "--subject", "last wins"}));
  ASSERT_TRUE(request.ok()) << request.error();
  const SearchRequest& r = request.value();
  EXPECT_EQ(r.account, "me");
  EXPECT_EQ(r.folder, " Archive ");  // resolved (and trimmed) against the server's folders
  EXPECT_FALSE(r.all_folders);
  const imap::SearchCriteria& c = r.criteria;
  EXPECT_EQ(c.from, "ann");
  EXPECT_EQ(c.to, "bob");
  EXPECT_EQ(c.cc, "carl");
  EXPECT_EQ(c.subject, "last wins");
  EXPECT_EQ(c.body, "b");
  EXPECT_EQ(c.text, "t");
  EXPECT_EQ(c.since, (imap::Day{2026, 1, 31}));
  EXPECT_EQ(c.before, (imap::Day{2026, 2, 1}));
  // --unread is a present false, not an absent value; the comparison would fail on an empty
  // optional.
  EXPECT_EQ(c.seen, false);
  EXPECT_EQ(c.flagged, true);
  EXPECT_EQ(c.answered, true);
  EXPECT_EQ(c.larger, 10u);
  EXPECT_EQ(c.smaller, 20u);
  // 500 was asked for and is lowered to the maximum.
  EXPECT_EQ(r.limit, 200u);
  EXPECT_EQ(r.offset, 40u);
  EXPECT_EQ(r.snapshot, "1.2.INBOX");
}

TEST(SearchOptions, DefaultsAndOppositeFlags) {
  // The other half of each flag pair, together with a limit below the minimum and a sender that is
  // only a space.
  auto r = search_request(line({"search", "--account", "me", "--read", "--unflagged",
                                "--unanswered", "--all-folders", "--limit", "0", "--from", " "}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->folder.has_value());
  EXPECT_TRUE(r->all_folders);
  EXPECT_EQ(r->criteria.seen, true);
  EXPECT_EQ(r->criteria.flagged, false);
  EXPECT_EQ(r->criteria.answered, false);
  EXPECT_FALSE(r->criteria.from.has_value());  // blank counts as not given
  EXPECT_EQ(r->limit, 1u);
  EXPECT_EQ(r->offset, 0u);
  EXPECT_FALSE(r->snapshot.has_value());
  // No --limit at all, so the default is used, unlike the explicit 0 above that becomes 1.
  auto plain = search_request(line({"search", "--account", "me", "--subject", "x"}));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->limit, 20u);
}

// Where a case holds more than one fault, the expected text shows which is read first: the account
// before a bad date, a flag conflict before a bad --larger.
TEST(SearchOptions, FirstBadOptionIsTheError) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"search", "--since", "x"}, "--account is required"},
      {{"search", "--account", "a", "--since", "31.01.2026"},
       "--since expects a date YYYY-MM-DD, got \"31.01.2026\""},
      {{"search", "--account", "a", "--before", "2026-02-30"},
       "--before expects a date YYYY-MM-DD, got \"2026-02-30\""},
      {{"search", "--account", "a", "--read", "--unread"},
       "--read and --unread cannot be combined"},
      {{"search", "--account", "a", "--flagged", "--unflagged", "--larger", "x"},
       "--flagged and --unflagged cannot be combined"},
      {{"search", "--account", "a", "--larger", "-1"}, "--larger expects a number, got \"-1\""},
      {{"search", "--account", "a", "--from", "x", "--offset", "1e3"},
       "--offset expects a number, got \"1e3\""},
  };
  for (const auto& c : cases) {
    auto r = search_request(line(c.args));
    // Stops at the first case that unexpectedly succeeds, as error() is read next, and prints the
    // text that was expected.
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace vb
