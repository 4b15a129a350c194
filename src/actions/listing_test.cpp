/*
 * Tests the listing functions on hand-built summaries, without a server. Two small helpers keep
 * the cases short: one builds a summary from the fields that matter for order and unread state,
 * the other reduces a listing to its uids so that order can be compared at a glance.
 */
#include "actions/listing.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

MessageSummary summary(std::uint32_t uid, std::optional<std::int64_t> date,
                       std::vector<std::string> flags = {}) {
  MessageSummary s;
  s.uid = uid;
  s.date = date;
  s.flags = std::move(flags);
  return s;
}

std::vector<std::uint32_t> uids_of(const Json& listing) {
  std::vector<std::uint32_t> out;
  for (const auto& m : listing["messages"]) out.push_back(m["uid"].get<std::uint32_t>());
  return out;
}

TEST(Listing, SortsNewestFirstStableWithUndatedLast) {
  const Json listing = listing_json(
      "me@x.org", "INBOX",
      {summary(1, std::nullopt), summary(2, 100), summary(3, -5), summary(4, 300),
       summary(5, 100), summary(6, std::nullopt), summary(7, 100)});
  // 300 leads, the three dated 100 keep their input order 2, 5, 7, then comes -5, and the undated
  // 1 and 6 close the list in input order.
  EXPECT_EQ(uids_of(listing), (std::vector<std::uint32_t>{4, 2, 5, 7, 3, 1, 6}));
  EXPECT_EQ(listing["count"], 7);
  EXPECT_EQ(listing["account"], "me@x.org");
  EXPECT_EQ(listing["folder"], "INBOX");
}

TEST(Listing, EntryHasEveryKey) {
  // A date of -1 is a real value and must not be taken for a missing one; a flag other than Seen
  // leaves the message unread.
  MessageSummary s = summary(9, -1, {"\\Answered"});
  s.subject = "Hi";
  s.from = "A <a@x.org>";
  s.to = {"b@x.org", "C <c@x.org>"};
  s.message_id = "id@x";
  EXPECT_EQ(listing_entry_json(s), Json::parse(R"({
    "date": -1, "from": "A <a@x.org>", "hasAttachments": false, "messageId": "id@x",
    "snippet": null, "subject": "Hi", "to": ["b@x.org", "C <c@x.org>"], "uid": 9,
    "unread": true})"));
  // Absent optionals become null, while an empty recipient list stays an array and an empty
  // message id stays a string.
  const Json bare = listing_entry_json(summary(1, std::nullopt));
  EXPECT_TRUE(bare["date"].is_null());
  EXPECT_TRUE(bare["from"].is_null());
  EXPECT_TRUE(bare["subject"].is_null());
  EXPECT_EQ(bare["to"], Json::array());
  EXPECT_EQ(bare["messageId"], "");
}

TEST(Listing, SeenInAnySpellingMeansRead) {
  struct Case {
    std::vector<std::string> flags;
    bool unread;
  };
  // The whole flag must match once leading backslashes are gone, so a trailing 2, a leading dollar
  // sign or a trailing space keeps the message unread.
  const Case cases[] = {
      {{}, true},          {{"\\Seen"}, false},        {{"\\SEEN"}, false},
      {{"seen"}, false},   {{"\\\\seen"}, false},      {{"\\Seen2"}, true},
      {{"$Seen "}, true},  {{"\\Flagged", "\\seen"}, false},
  };
  for (const auto& c : cases) {
    // back() on an empty vector is undefined, hence the check before printing the last flag.
    EXPECT_EQ(is_unread(c.flags), c.unread) << (c.flags.empty() ? "" : c.flags.back());
  }
}

TEST(Listing, EmptyListing) {
  EXPECT_EQ(listing_json("me@x.org", "Nothing", {}),
            Json::parse(R"({"account":"me@x.org","count":0,"folder":"Nothing","messages":[]})"));
}

}  // namespace
}  // namespace vb
