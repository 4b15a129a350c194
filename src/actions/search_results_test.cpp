/*
 * Checks the JSON results of searches and paged listings against whole objects or single keys. The
 * expected messages are built with the same listing functions that the results use, so the tests
 * cover what paging adds and not the layout of an entry.
 */
#include "actions/search_results.h"

#include <gtest/gtest.h>

#include "actions/listing.h"

namespace vb {
namespace {

// The date follows from the uid, so equal arguments give equal summaries. The tests rely on this
// when they build an expected entry a second time.
MessageSummary summary(std::uint32_t uid, std::string subject) {
  MessageSummary s;
  s.uid = uid;
  s.subject = std::move(subject);
  s.date = 1700000000 + uid;
  s.flags = {"\\Seen"};
  return s;
}

TEST(SearchResults, OneFolderPageWithEveryKey) {
  SearchPage page;
  page.account = "me@example.org";
  page.folder = "INBOX";
  page.messages = {{"INBOX", summary(9, "nine")}, {"INBOX", summary(3, "three")}};
  page.total = 5;
  page.offset = 0;
  page.limit = 2;
  page.by_date = true;
  page.snapshot = {{"INBOX", 77, 12}};
  Json nine = listing_entry_json(summary(9, "nine"));
  nine["folder"] = "INBOX";
  Json three = listing_entry_json(summary(3, "three"));
  three["folder"] = "INBOX";
  // Two of five matches are shown, so `count` is 2 and `total` is 5, and the next page starts at 0
  // + 2.
  EXPECT_EQ(search_result_json(page), (Json{{"account", "me@example.org"},
                                            {"count", 2},
                                            {"folder", "INBOX"},
                                            {"limit", 2},
                                            {"messages", Json::array({nine, three})},
                                            {"nextOffset", 2},
                                            {"offset", 0},
                                            {"order", "date"},
                                            {"snapshot", "77.12.INBOX"},
                                            {"total", 5}}));
}

TEST(SearchResults, AllFoldersLastPageAndNoMatch) {
  SearchPage page;
  page.account = "me@example.org";
  page.folders = {"INBOX", "Archive"};
  page.messages = {{"Archive", summary(4, "four")}};
  page.total = 3;
  // Offset 2 plus limit 2 reaches past the total of 3, so the page holds one message and is the
  // last.
  page.offset = 2;
  page.limit = 2;
  const Json last = search_result_json(page);
  EXPECT_FALSE(last.contains("folder"));
  EXPECT_EQ(last["folders"], Json::array({"INBOX", "Archive"}));
  EXPECT_EQ(last["messages"][0]["folder"], "Archive");
  EXPECT_TRUE(last["nextOffset"].is_null());
  // `by_date` and `snapshot` were left at their defaults, which give uid order and an empty text.
  EXPECT_EQ(last["order"], "uid");
  EXPECT_EQ(last["snapshot"], "");

  SearchPage none;
  none.account = "me@example.org";
  none.folder = "INBOX";
  none.limit = 20;
  // No match still gives an empty array and a count of 0, never null or a missing key.
  EXPECT_EQ(search_result_json(none)["messages"], Json::array());
  EXPECT_EQ(search_result_json(none)["count"], 0);
  EXPECT_TRUE(search_result_json(none)["nextOffset"].is_null());
}

TEST(SearchResults, PagedListingAddsOnlyThePagingKeys) {
  const Json listing = listing_json("me@example.org", "INBOX", {summary(5, "five")});
  Json paged = paged_listing_json(listing, 10, 1, 12);
  // 10 + 1 = 11 is below 12, so one more page follows.
  EXPECT_EQ(paged["nextOffset"], 11);
  EXPECT_EQ(paged["offset"], 10);
  EXPECT_EQ(paged["total"], 12);
  // With the three keys taken out again the object must equal the input, which shows that nothing
  // else was changed.
  paged.erase("nextOffset");
  paged.erase("offset");
  paged.erase("total");
  EXPECT_EQ(paged, listing);
  // The page at 11 ends exactly at the total of 12, so there is no next.
  EXPECT_TRUE(paged_listing_json(listing, 11, 1, 12)["nextOffset"].is_null());
}

}  // namespace
}  // namespace vb
