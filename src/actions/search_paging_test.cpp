/*
 * Pins down the paging helpers behind a search with fixed tables: cutting a total into pages,
 * writing a snapshot as text and reading it back, and merging per-folder match lists by date. The
 * tests share no state. The snapshot tests check the writer and the reader against each other, and
 * the merge test checks a full merge against shorter ones.
 */
#include "actions/search_paging.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

TEST(SearchPaging, PageBoundsCoverTheListWithoutGapOrOverlap) {
  struct Case {
    std::size_t total;
    std::uint32_t offset, limit;
    std::size_t begin, end;
    std::optional<std::uint32_t> next;
  };
  // With 61 matches, offset 40 and limit 20 give [40, 60) and next 60, because one match remains;
  // with 60 matches the same page ends the list. An offset past the end clamps both bounds to the
  // total, and the largest 32-bit offset plus 200 must not wrap round to a small end.
  const Case cases[] = {
      {60, 0, 20, 0, 20, 20},   {60, 40, 20, 40, 60, std::nullopt},
      {61, 40, 20, 40, 60, 60}, {5, 0, 20, 0, 5, std::nullopt},
      {0, 0, 20, 0, 0, std::nullopt}, {5, 9, 20, 5, 5, std::nullopt},
      {5, 4294967295u, 200, 5, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    const PageBounds b = page_bounds(c.total, c.offset, c.limit);
    EXPECT_EQ(b.begin, c.begin) << c.total << "/" << c.offset;
    EXPECT_EQ(b.end, c.end) << c.total << "/" << c.offset;
    EXPECT_EQ(b.next_offset, c.next) << c.total << "/" << c.offset;
  }
}

TEST(SearchPaging, SnapshotTextRoundTripsAnyFolderName) {
  const Snapshot snapshot = {
      {"INBOX", 1765800000, 1234},
      {"Deleted Items", 7, 0},
      {"a,b%c", 1, 2},
      {"Entw&APw-rfe", 3, 4},
      {"Gr\xC3\xBC\xC3\x9F" "e\t", 5, 6},
  };
  const std::string text = snapshot_text(snapshot);
  // The name comes last, after the two numbers. Bytes that would clash with the separators, and
  // those outside printable ASCII, are escaped in upper-case hex, while & and - pass unchanged.
  EXPECT_EQ(text,
            "1765800000.1234.INBOX,7.0.Deleted%20Items,1.2.a%2Cb%25c,3.4.Entw&APw-rfe,"
            "5.6.Gr%C3%BC%C3%9Fe%09");
  auto parsed = parse_snapshot(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value(), snapshot);
  ASSERT_NE(snapshot_entry(*parsed, "a,b%c"), nullptr);
  EXPECT_EQ(snapshot_entry(*parsed, "a,b%c")->max_uid, 2u);
  // Lookup is by the decoded name and is case-sensitive.
  EXPECT_EQ(snapshot_entry(*parsed, "inbox"), nullptr);
}

TEST(SearchPaging, RefusesTextThatNoSearchGave) {
  // An escape must be just what the writer would give: %41 fails because a plain A needs none, and
  // %2c because its hex is lower case. 4294967296 is one more than 32 bits hold.
  for (const char* text : {"", "1.2", "1.2.", "x.2.INBOX", "1.-2.INBOX", "+1.2.INBOX",
                           "1.2.IN BOX", "1.2.a%2", "1.2.a%zz", "1.2.%41", "1.2.a%2c",
                           "1.2.INBOX,", "4294967296.1.INBOX"}) {
    auto parsed = parse_snapshot(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), "snapshot: \"" + std::string(text) +
                                  "\" is not a snapshot from an earlier search");
  }
}

TEST(SearchPaging, MergeTakesTheNewestHeadAndIsStableAcrossPages) {
  using Lists = std::vector<std::vector<Match>>;
  const Lists lists = {
      {{0, 9, 500}, {0, 8, 300}, {0, 7, std::nullopt}},
      {{1, 4, 400}, {1, 3, 300}, {1, 2, 100}},
      {},
      {{3, 50, std::nullopt}, {3, 40, 900}},  // not date-sorted: merged by its heads
  };
  const auto all = merge_by_date(lists, 100);
  std::vector<std::pair<std::size_t, std::uint32_t>> order;
  for (const Match& m : all) order.emplace_back(m.folder, m.uid);
  // The tie at 300 goes to the earlier list, so {0, 8} precedes {1, 3}. A missing date ranks after
  // every date, so {3, 40} with its 900 waits behind the undated head {3, 50}.
  EXPECT_EQ(order, (std::vector<std::pair<std::size_t, std::uint32_t>>{
                       {0, 9}, {1, 4}, {0, 8}, {1, 3}, {1, 2}, {0, 7}, {3, 50}, {3, 40}}));
  // Any prefix of the merge is the merge of the lists' prefixes.
  for (std::size_t n = 0; n <= all.size(); ++n) {
    Lists cut = lists;
    // The first n results can hold at most n from one list, so the cut loses nothing.
    for (auto& list : cut) list.resize(std::min(list.size(), n));
    const auto merged = merge_by_date(cut, n);
    ASSERT_EQ(merged.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(merged[i].uid, all[i].uid) << n;
  }
}

}  // namespace
}  // namespace vb
