/*
 * Checks the decoding of search arguments from three sides: values in every accepted form, values
 * that count as not given, and values that must be refused. Each case passes parsed JSON to
 * decode_search_args and looks at the request or the error text.
 */
#include "mcp/search_args.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

TEST(SearchArgs, DecodesEveryArgumentLeniently) {
  // Mixes the accepted forms on purpose: padded texts and dates, flags as words or digits, and
  // numbers as strings.
  auto request = decode_search_args(Json::parse(R"({
    "account": " me@example.org ", "folder": "Archive", "from": " ann ", "to": "bob",
    "cc": "carl", "subject": "Grüße", "body": "b", "text": "t", "since": "2026-01-31",
    "before": " 2026-02-01 ", "seen": "no", "flagged": true, "answered": "0",
    "larger": "10", "smaller": 20, "limit": 500, "offset": "40", "snapshot": "1.2.INBOX"})"));
  ASSERT_TRUE(request.ok()) << request.error();
  const SearchRequest& r = request.value();
  EXPECT_EQ(r.account, "me@example.org");
  EXPECT_EQ(r.folder, "Archive");
  EXPECT_FALSE(r.all_folders);
  const imap::SearchCriteria& c = r.criteria;
  EXPECT_EQ(c.from, "ann");
  EXPECT_EQ(c.to, "bob");
  EXPECT_EQ(c.cc, "carl");
  EXPECT_EQ(c.subject, "Grüße");
  EXPECT_EQ(c.body, "b");
  EXPECT_EQ(c.text, "t");
  // The extra parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(c.since, (imap::Day{2026, 1, 31}));
  EXPECT_EQ(c.before, (imap::Day{2026, 2, 1}));
  // An unset optional does not equal false, so this also proves that the flag was recorded.
  EXPECT_EQ(c.seen, false);
  EXPECT_EQ(c.flagged, true);
  EXPECT_EQ(c.answered, false);
  EXPECT_EQ(c.larger, 10u);
  EXPECT_EQ(c.smaller, 20u);
  // The 500 asked for is cut to the maximum.
  EXPECT_EQ(r.limit, 200u);
  EXPECT_EQ(r.offset, 40u);
  EXPECT_EQ(r.snapshot, "1.2.INBOX");
}

TEST(SearchArgs, AbsentNullAndBlankMeanNotGiven) {
  // A text of spaces and an empty one both count as absent, just like null.
  auto request = decode_search_args(Json::parse(
      R"({"account": "me", "allFolders": "yes", "subject": null, "from": "  ", "limit": 0,
          "offset": null, "seen": null, "snapshot": ""})"));
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_FALSE(request->folder.has_value());
  EXPECT_TRUE(request->all_folders);
  EXPECT_TRUE(request->criteria.empty());  // the operation reports that
  // Zero is a given value, so it is raised to the minimum and does not select the default.
  EXPECT_EQ(request->limit, 1u);
  EXPECT_EQ(request->offset, 0u);
  EXPECT_FALSE(request->snapshot.has_value());
}

TEST(SearchArgs, GivenButUnreadableIsAnError) {
  // Each expected text is only the beginning of the error, which lets the unknown-argument row
  // stop before the suggested names.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"subject": "x"})", "account is required"},
      {R"({"account": "me", "subject": 5})", "subject expects a text"},
      {R"({"account": "me", "folder": ["INBOX"]})", "folder expects a text"},
      {R"({"account": "me", "since": "31.01.2026"})",
       "since expects a date YYYY-MM-DD, got \"31.01.2026\""},
      {R"({"account": "me", "before": 20260201})",
       "before expects a date YYYY-MM-DD, got 20260201"},
      {R"({"account": "me", "sender": "ann"})",
       "unknown argument \"sender\" for search_messages (did you mean "},
      {R"({"account": "me", "seen": "maybe"})", "seen: \"maybe\" is not a recognised value"},
      {R"({"account": "me", "allFolders": 2})", "allFolders: 2 is not a recognised value"},
      {R"({"account": "me", "larger": -5})", "larger expects a number of bytes"},
      {R"({"account": "me", "smaller": 2.5})", "smaller expects a number of bytes"},
      {R"({"account": "me", "subject": "x", "offset": "-1"})",
       "offset expects a number 0 or more"},
  };
  for (const auto& [args, error] : cases) {
    auto request = decode_search_args(Json::parse(args));
    // ASSERT ends the test here if a row is accepted, because the next line needs an error to
    // read.
    ASSERT_FALSE(request.ok()) << args;
    EXPECT_EQ(request.error().substr(0, std::string_view(error).size()), error);
  }
}

}  // namespace
}  // namespace vb
