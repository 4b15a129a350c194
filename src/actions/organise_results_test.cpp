/*
 * Pins the exact JSON of the reports and the lookup rules behind them, using made-up summaries and
 * outcomes in place of a mail server. Most cases compare whole objects, so an added, dropped or
 * renamed key fails the test, as does a changed array order.
 */
#include "actions/organise_results.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

// Flags and message id are filled in although the expected entries lack them, which shows that
// summary_json leaves them out.
MessageSummary summary(std::uint32_t uid, std::string subject) {
  MessageSummary s;
  s.uid = uid;
  s.subject = std::move(subject);
  s.from = "Ann <ann@example.org>";
  s.date = 1700000000;
  s.flags = {"\\Seen"};
  s.message_id = "id@example.org";
  return s;
}

TEST(OrganiseResults, SummaryMapKeepsRequestedUidsAndTheLaterAnswer) {
  // Uid 7 is answered twice and 8 not at all, while 99 was never requested, so a single entry
  // remains.
  auto map =
      summary_map({7, 8}, {summary(7, "first"), summary(99, "unasked"), summary(7, "again")});
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(7).subject, "again");
  EXPECT_EQ(uids_with_summary({8, 7, 99}, map), std::vector<std::uint32_t>{7});
  // 99 counts as absent despite the server's answer, because summary_map discarded it.
  EXPECT_EQ(uids_without_summary({8, 7, 99}, map), (std::vector<std::uint32_t>{8, 99}));
}

TEST(OrganiseResults, DryRunReportsSummariesAndNotFoundInCallerOrder) {
  // Has a uid and nothing else: it still counts as found, with its other fields reported as null.
  MessageSummary bare;
  bare.uid = 3;
  auto map = summary_map({99, 7, 3}, {summary(7, "Hello"), bare});
  Json result = dry_run_result("me@example.org", "INBOX", "Trash", {99, 7, 3}, map);
  EXPECT_EQ(result, Json::parse(R"({
    "account": "me@example.org", "dryRun": true, "from": "INBOX", "to": "Trash",
    "failed": [{"reason": "not found in INBOX", "uid": 99}],
    "wouldMove": [
      {"date": 1700000000, "from": "Ann <ann@example.org>", "subject": "Hello", "uid": 7},
      {"date": null, "from": null, "subject": null, "uid": 3}]})"));
}

TEST(OrganiseResults, MoveReportListsNotFoundBeforeStillBeforeUnknownAndBareUidsWithoutSummary) {
  // The braces follow the field order of MoveOutcome: method, moved, missing, still, unknown.
  MoveOutcome outcome{"MOVE", {4, 2}, {9, 1}, {6}, {{3, "outcome unknown: why"}}};
  // Uid 2 was moved but has no summary, so it appears bare. Uid 3 has one, yet failure entries
  // carry only a reason and the uid. Listing 9 before 1 shows that failures are not sorted.
  auto map = summary_map({6, 3, 4, 9, 2, 1}, {summary(4, "Four"), summary(3, "Three")});
  Json result = move_result("me@example.org", "INBOX", "Archive", outcome, map);
  EXPECT_EQ(result, Json::parse(R"({
    "account": "me@example.org", "from": "INBOX", "to": "Archive", "method": "MOVE",
    "moved": [
      {"date": 1700000000, "from": "Ann <ann@example.org>", "subject": "Four", "uid": 4},
      {"uid": 2}],
    "failed": [
      {"reason": "not found in INBOX", "uid": 9},
      {"reason": "not found in INBOX", "uid": 1},
      {"reason": "still in INBOX after MOVE", "uid": 6},
      {"reason": "outcome unknown: why", "uid": 3}]})"));
  // The key's absence is what tells a real move from a dry run.
  EXPECT_FALSE(result.contains("dryRun"));
}

TEST(OrganiseResults, StillReasonNamesTheMethod) {
  EXPECT_EQ(still_reason("COPY", "INBOX", "Deleted Items"),
            "copied to Deleted Items and flagged \\Deleted in INBOX, but the server has no "
            "UIDPLUS, so the original was left in INBOX rather than expunging the whole folder");
  // Begins with COPY but must not get the text about a missing UIDPLUS.
  EXPECT_EQ(still_reason("COPY+UID EXPUNGE", "INBOX", "Trash"),
            "still in INBOX after COPY+UID EXPUNGE");
}

TEST(OrganiseResults, NothingFoundGivesEmptyMethodAndArrays) {
  // With no uid found no method was used, so it stays an empty string, and moved is an empty
  // array, not null.
  Json result = move_result("me@example.org", "INBOX", "Trash", MoveOutcome{"", {}, {5}, {}}, {});
  EXPECT_EQ(result["method"], "");
  EXPECT_EQ(result["moved"], Json::array());
  EXPECT_EQ(result["failed"], Json::parse(R"([{"reason": "not found in INBOX", "uid": 5}])"));
}

TEST(OrganiseResults, MarkReadReport) {
  EXPECT_EQ(mark_read_result("me@example.org", "INBOX", false, {}, {9}), Json::parse(R"({
    "account": "me@example.org", "folder": "INBOX", "seen": false, "updated": [],
    "failed": [{"reason": "not found in INBOX", "uid": 9}]})"));
  // 5 before 2 shows that updated keeps the order it was given.
  EXPECT_EQ(mark_read_result("me@example.org", "INBOX", true, {5, 2}, {})["updated"],
            Json::parse("[5, 2]"));
}

}  // namespace
}  // namespace vb
