/*
 * Exercises selection_effect and selection_after together, on answers parsed from real response
 * lines. Unless a case says otherwise, it starts from the same selected INBOX, sends one command
 * and compares the selection that results.
 */
#include "imap/selection.h"

#include <gtest/gtest.h>

namespace vb::imap {
namespace {

// A line that does not parse fails the test and is left out, so the remaining lines are still
// applied.
std::vector<Response> responses(std::initializer_list<const char*> lines) {
  std::vector<Response> out;
  for (const char* line : lines) {
    Result<Response> r = parse_response(line);
    EXPECT_TRUE(r.ok()) << line;
    if (r.ok()) out.push_back(std::move(r).value());
  }
  return out;
}

// Takes the value without checking it, so the line passed in must be a well-formed response.
Response tagged(const char* line) { return std::move(parse_response(line)).value(); }

// The common starting point: writable, 10 messages, UIDVALIDITY 7 and UIDNEXT 31. The expected
// values below are changes from these numbers.
const Selection kInbox{"\"INBOX\"", false, 10, 7, 31};

// The selection after one command answered OK, from the INBOX above.
std::optional<Selection> after(const char* command, std::initializer_list<const char*> untagged,
                               const char* ok = "A1 OK done\r\n") {
  return selection_after(kInbox, selection_effect(command), responses(untagged), tagged(ok));
}

// Covers three ways of opening: a SELECT that replaces everything known of the INBOX, an EXAMINE
// in lower case that is read-only by its verb, and a SELECT that is read-only because the tagged
// answer says so.
TEST(ImapSelection, OpeningAMailboxTakesItsCountAndUidValidity) {
  const auto select = after("SELECT \"Trash\"", {"* FLAGS (\\Seen)\r\n", "* 4 EXISTS\r\n",
                                                 "* OK [UIDVALIDITY 99] UIDs valid\r\n",
                                                 "* OK [UIDNEXT 5] Predicted next UID\r\n"},
                            "A1 OK [READ-WRITE] Select completed\r\n");
  ASSERT_TRUE(select);
  EXPECT_EQ(select->mailbox, "\"Trash\"");
  EXPECT_FALSE(select->read_only);
  EXPECT_EQ(select->exists, 4u);
  EXPECT_EQ(select->uid_validity, 99u);
  EXPECT_EQ(select->uid_next, 5u);

  const auto examine = after("examine \"Trash\"", {"* 0 EXISTS\r\n"});
  ASSERT_TRUE(examine);
  EXPECT_TRUE(examine->read_only);
  EXPECT_EQ(examine->exists, 0u);

  const auto refused = after("SELECT \"Shared\"", {"* 2 EXISTS\r\n"},
                             "A1 OK [READ-ONLY] Select completed\r\n");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->read_only);
}

// The UID MOVE case shows why order counts: 10 drops to 9, EXISTS 11 is then a rise and makes
// uid_next unknown, and the last EXPUNGE leaves 10. Comparing just the first and last counts would
// miss the arrivals.
TEST(ImapSelection, OtherCommandsMoveTheCountAndUidNextOrEndTheSelection) {
  const struct {
    const char* command;
    std::initializer_list<const char*> untagged;
    std::optional<std::uint32_t> exists;  // nothing: no selection left
    // The default is the INBOX's own value, so cases that leave it out also check that uid_next
    // did not change.
    std::uint32_t uid_next = 31;           // 0: unknown after arrivals
  } cases[] = {
      {"NOOP", {}, 10},
      {"NOOP", {"* 12 EXISTS\r\n", "* 3 FETCH (FLAGS (\\Seen))\r\n"}, 12, 0},
      {"NOOP", {"* 3 EXPUNGE\r\n", "* 3 EXPUNGE\r\n"}, 8},
      {"NOOP", {"* 10 EXISTS\r\n"}, 10},
      {"NOOP", {"* 12 EXISTS\r\n", "* OK [UIDNEXT 40] next\r\n"}, 12, 40},
      // Arrivals counted after removals, in the order the server sent them.
      {"UID MOVE 4 \"Trash\"", {"* 4 EXPUNGE\r\n", "* 11 EXISTS\r\n", "* 2 EXPUNGE\r\n"}, 10, 0},
      {"UID FETCH 5 BODY.PEEK[]", {"* OK [UIDVALIDITY 7] same\r\n"}, 10},
      {"NOOP", {"* OK [UIDVALIDITY 8] renumbered\r\n"}, std::nullopt},
      {"NOOP", {"* OK [CLOSED] gone\r\n"}, std::nullopt},
      {"CLOSE", {}, std::nullopt},
      {"UNSELECT", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = after(c.command, c.untagged);
    ASSERT_EQ(s.has_value(), c.exists.has_value()) << c.command;
    // A case that expects no selection has nothing further to compare, and s must not be
    // dereferenced.
    if (!s) continue;
    EXPECT_EQ(s->exists, *c.exists) << c.command;
    EXPECT_EQ(s->uid_next, c.uid_next) << c.command;
    EXPECT_EQ(s->mailbox, kInbox.mailbox);
  }
  // Nothing selected stays nothing selected.
  EXPECT_FALSE(selection_after(std::nullopt, selection_effect("NOOP"), responses({"* 3 EXISTS\r\n"}),
                               tagged("A1 OK done\r\n")));
}

}  // namespace
}  // namespace vb::imap
