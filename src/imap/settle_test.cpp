/*
 * Checks the settlement decisions on hand-made facts, with no server involved. The first test
 * covers pairing copies with sources, the second a plan over several uids at once, and the last a
 * table of single-uid cases that mix what is known and what is not.
 */
#include "imap/settle.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

// Sender and date are the same for each message, so only the id and the subject decide a match.
// The uid differs between source and copy and plays no part in it.
MessageSummary message(std::uint32_t uid, std::string id, std::string subject = "s") {
  MessageSummary m;
  m.uid = uid;
  m.message_id = std::move(id);
  m.subject = std::move(subject);
  m.from = "ann@example.org";
  m.date = 1700000000;
  return m;
}

TEST(Settle, ArrivalsMatchByHeadersAndEachStandsForOneSource) {
  const std::map<std::uint32_t, MessageSummary> sources = {
      {4, message(4, "a@x")}, {5, message(5, "a@x")}, {6, message(6, "b@x")},
      {7, message(7, "c@x", "one")}};
  const std::vector<MessageSummary> arrivals = {
      message(100, "a@x"),            // one copy for two identical sources
      message(101, "b@x"),
      message(102, "c@x", "another"),  // same id, other subject: not a copy
  };
  // Uid 4 takes copy 100, which leaves none for its twin 5; uid 6 takes 101; uid 7 fails on the
  // subject of 102.
  EXPECT_EQ(arrived_uids(sources, arrivals), (std::set<std::uint32_t>{4, 6}));
  EXPECT_TRUE(arrived_uids(sources, {}).empty());
}

// One uid per situation; the plan must neither copy twice nor lose one.
TEST(Settle, PlansOnlyWhatIsMissing) {
  SettleFacts facts;
  facts.uids = {1, 2, 3, 4, 5, 6};
  for (std::uint32_t uid : facts.uids) {
    facts.identities[uid] = message(uid, "m" + std::to_string(uid));
  }
  // 1: arrived, gone from the source (moved). 2: arrived, still there.
  // 3: arrived, already flagged. 4: no copy, still there. 5: no copy and
  // gone. 6: arrived, gone.
  facts.arrivals = std::vector<MessageSummary>{message(50, "m1"), message(51, "m2"),
                                               message(52, "m3"), message(53, "m6")};
  // Uids 1, 5 and 6 are left out, which is how the facts say that the original is gone. The flag
  // inside each entry is `deleted`.
  facts.source = {{2, {false}}, {3, {true}}, {4, {false}}};

  facts.uidplus = true;
  SettlePlan plan = plan_settlement(facts, "INBOX", "Trash");
  EXPECT_EQ(plan.redo, (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(plan.flag, (std::vector<std::uint32_t>{2}));
  // Uid 3 is here but not in the flag list, because it was already flagged. Uids 1 and 6 are in
  // neither: both were moved completely.
  EXPECT_EQ(plan.expunge, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(plan.unknown,
            (UidReasons{{5, "no longer in INBOX, and no copy of it is in Trash"}}));

  facts.uidplus = false;  // the originals stay, flagged
  plan = plan_settlement(facts, "INBOX", "Trash");
  EXPECT_EQ(plan.flag, (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(plan.expunge.empty());
}

// Each case uses the single uid 9 and leaves UIDPLUS off, so an arrived copy with its original
// present yields a flag entry at most.
TEST(Settle, WhatCannotBeToldIsReportedNotGuessed) {
  struct Case {
    const char* name;
    bool transferred;
    bool looked;        // the destination could be looked at
    bool has_identity;  // the source's summary is known
    bool present;
    std::vector<std::uint32_t> redo, flag;
    std::string unknown;
  };
  const std::vector<Case> cases = {
      {"answered OK, original still there", true, false, false, true, {}, {9}, ""},
      {"answered OK, original gone", true, false, false, false, {}, {}, ""},
      {"no look, original there", false, false, true, true, {}, {},
       "still in A; whether a copy reached B cannot be told"},
      {"no look, original gone", false, false, true, false, {}, {},
       "no longer in A; whether it reached B cannot be told"},
      {"looked, no summary of it", false, true, false, true, {}, {},
       "still in A; whether a copy reached B cannot be told"},
      {"looked, no copy", false, true, true, true, {9}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettleFacts facts;
    facts.uids = {9};
    facts.transferred = c.transferred;
    // An empty list differs from no list: it says the destination was looked at and held no new
    // message. That is what turns "looked, no copy" into a redo, while the "no look" cases stay
    // unknown.
    if (c.looked) facts.arrivals = std::vector<MessageSummary>{};
    if (c.has_identity) facts.identities[9] = message(9, "m9");
    if (c.present) facts.source[9] = SourceState{false};
    const SettlePlan plan = plan_settlement(facts, "A", "B");
    EXPECT_EQ(plan.redo, c.redo);
    EXPECT_EQ(plan.flag, c.flag);
    // An empty text in the table stands for no report at all, so the list itself must be empty
    // rather than hold an entry with an empty reason.
    if (c.unknown.empty()) {
      EXPECT_TRUE(plan.unknown.empty());
    } else {
      EXPECT_EQ(plan.unknown, (UidReasons{{9, c.unknown}}));
    }
  }
}

}  // namespace
}  // namespace vb
