/*
 * Checks the conversation syntax helpers against literal server lines and expected key text.
 * Response lines pass through the real parse_response, so the tests also depend on how it splits
 * off the code in brackets. The search key tests compare strings only.
 */
#include "imap/conversation_syntax.h"

#include <gtest/gtest.h>

namespace vb::imap {
namespace {

// Adds the CRLF that the rows leave out; a line that does not parse has no value() and cannot be
// used as a row.
std::vector<Response> responses(const std::vector<std::string>& lines) {
  std::vector<Response> out;
  for (const auto& line : lines) out.push_back(parse_response(line + "\r\n").value());
  return out;
}

TEST(PermitsFlag, FollowsPermanentFlags) {
  struct Case {
    std::vector<std::string> lines;
    bool keyword, answered;
  };
  // Each row is asked about two flags. With only \Answered and \Seen listed, the keyword
  // $Forwarded is refused while \Answered passes; an absent code allows both, an empty or missing
  // list neither.
  std::vector<Case> cases = {
      {{"* OK [PERMANENTFLAGS (\\Answered \\Seen \\*)] Flags permitted."}, true, true},
      {{"* OK [PERMANENTFLAGS (\\Answered \\Seen)] Limited"}, false, true},
      {{"* OK [PERMANENTFLAGS (\\answered $forwarded)] x"}, true, true},
      {{"* OK [PERMANENTFLAGS ()] Read-only"}, false, false},
      {{"* 3 EXISTS", "* OK [UIDVALIDITY 7] x"}, true, true},
      {{"* OK [PERMANENTFLAGS] broken"}, false, false},
  };
  for (const auto& c : cases) {
    auto untagged = responses(c.lines);
    EXPECT_EQ(permits_flag(untagged, "$Forwarded"), c.keyword) << c.lines[0];
    EXPECT_EQ(permits_flag(untagged, "\\Answered"), c.answered) << c.lines[0];
  }
}

TEST(AppendedUid, ReadsTheAppendUidCode) {
  struct Case {
    std::string line;
    std::optional<std::uint32_t> uid;
  };
  // 4294967295 is the largest uid that fits in 32 bits.
  std::vector<Case> cases = {
      {"A1 OK [APPENDUID 38505 3955] APPEND completed", 3955},
      {"A1 OK [appenduid 1 4294967295] done", 4294967295u},
      {"A1 OK APPEND completed", std::nullopt},
      {"A1 OK [APPENDUID 38505] short", std::nullopt},
      {"A1 OK [APPENDUID 1 x] bad", std::nullopt},
      {"A1 OK [READ-WRITE] other code", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appended_uid(parse_response(c.line + "\r\n").value()), c.uid) << c.line;
  }
}

TEST(ThreadSearchKey, OrsTheHeaderKeysOfEveryId) {
  EXPECT_EQ(thread_search_key({"a@x"}),
            "OR HEADER Message-ID \"<a@x>\" OR HEADER In-Reply-To \"<a@x>\" HEADER References "
            "\"<a@x>\"");
  auto two = thread_search_key({"a@x", "b\"q@x"});
  ASSERT_TRUE(two);
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(two->rfind("OR HEADER Message-ID \"<a@x>\" OR ", 0), 0u);
  EXPECT_NE(two->find("HEADER References \"<b\\\"q@x>\""), std::string::npos);
  // A line break cannot be quoted, so the only id is dropped and no key is left.
  EXPECT_EQ(thread_search_key({"bad\r\nid"}), std::nullopt);
  EXPECT_EQ(thread_search_key({}), std::nullopt);
}

}  // namespace
}  // namespace vb::imap
