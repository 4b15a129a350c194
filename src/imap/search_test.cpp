/*
 * Checks the search functions as pure values, with no session or server: dates, command building,
 * capabilities, uid sets and answer reading. Most tests walk a table of cases and print the case's
 * name or input on failure. The answer tests send raw server bytes through the real ResponseParser
 * first, so they cover the parser and search_answer together.
 */
#include "imap/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vb::imap {
namespace {

using Uids = std::vector<std::uint32_t>;

// The leap day cases cover the century rule: 1900 divides by 100 but not by 400 and has no 29
// February, while 2000 divides by 400 and has one. The rest vary width, separator, sign and
// surrounding text, all of which must give no day.
TEST(SearchDay, ReadsOnlyRealCalendarDays) {
  struct Case {
    const char* text;
    std::optional<Day> day;
  };
  const Case cases[] = {
      {"2026-01-31", Day{2026, 1, 31}}, {"2024-02-29", Day{2024, 2, 29}},
      {"2000-02-29", Day{2000, 2, 29}}, {"0001-12-01", Day{1, 12, 1}},
      {"2026-02-29", std::nullopt},     {"1900-02-29", std::nullopt},
      {"2026-04-31", std::nullopt},     {"2026-13-01", std::nullopt},
      {"2026-00-10", std::nullopt},     {"0000-01-01", std::nullopt},
      {"2026-1-31", std::nullopt},      {"2026/01/31", std::nullopt},
      {" 2026-01-31", std::nullopt},    {"2026-01-31T00", std::nullopt},
      {"+026-01-31", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_day(c.text), c.day) << c.text;
  EXPECT_EQ(imap_date({2026, 1, 31}), "31-Jan-2026");
  // The year is padded to four digits, but the day is not padded.
  EXPECT_EQ(imap_date({987, 12, 5}), "5-Dec-0987");
}

// One command and its expected wire form. The pieces alternate: literals[i] goes out right after
// lines[i], which ends in its {size} marker. So lines has one entry more than literals, and the
// last line is empty when the command ends in a literal.
struct CommandCase {
  const char* name;
  SearchCriteria criteria;
  std::optional<std::uint32_t> max_uid;
  SearchAbilities abilities;
  std::vector<std::string> lines;
  std::vector<std::string> literals;
};

SearchCriteria with_subject(std::string subject) {
  SearchCriteria c;
  c.subject = std::move(subject);
  return c;
}

// Fills in all the criteria, with values that test the encoding: the subject has quotes and the
// body a backslash, both of which need escaping, and 4000000000 fits an unsigned 32-bit number but
// not a signed one.
SearchCriteria every_key() {
  SearchCriteria c;
  c.from = "ann@example.org";
  c.to = "bob";
  c.cc = "carl";
  c.subject = "say \"hi\"";
  c.body = "back\\slash";
  c.text = "x";
  c.since = Day{2026, 1, 31};
  c.before = Day{2026, 2, 1};
  c.seen = false;
  c.flagged = true;
  c.answered = false;
  c.larger = 100;
  c.smaller = 4000000000u;
  return c;
}

// Pins the exact text of the command, including the order of the keys, for different server
// abilities. Comparing whole lines also proves that criteria left unset add nothing.
TEST(SearchCommand, SendsOnlyTheKeysGivenInTheServersForm) {
  const SearchAbilities plain;
  const SearchAbilities sort{.sort = true};
  const SearchAbilities esort{.sort = true, .esort = true};
  const SearchAbilities esearch{.esearch = true};
  const SearchAbilities literal_plus{.literal_plus = true};
  const SearchAbilities literal_minus{.literal_minus = true};
  // Literal sizes count UTF-8 bytes, not characters: "Grüße" has 5 characters but 7 bytes, because
  // ü and ß take two each, and "Zoë" has 4 bytes. Hence {7} and {4} in the expected lines.
  SearchCriteria two_non_ascii = with_subject("Grüße");
  two_non_ascii.from = "Zoë";
  SearchCriteria unread;
  unread.seen = false;
  const CommandCase cases[] = {
      {"every key, plain", every_key(), std::nullopt, plain,
       {"UID SEARCH FROM \"ann@example.org\" TO \"bob\" CC \"carl\" SUBJECT \"say \\\"hi\\\"\" "
        "BODY \"back\\\\slash\" TEXT \"x\" SINCE 31-Jan-2026 BEFORE 1-Feb-2026 UNSEEN FLAGGED "
        "UNANSWERED LARGER 100 SMALLER 4000000000"},
       {}},
      {"flags set", [] {
         SearchCriteria c;
         c.seen = true;
         c.answered = true;
         c.flagged = false;
         return c;
       }(), std::nullopt, plain, {"UID SEARCH SEEN UNFLAGGED ANSWERED"}, {}},
      {"sort", unread, std::nullopt, sort, {"UID SORT (REVERSE DATE) UTF-8 UNSEEN"}, {}},
      {"esort", unread, std::nullopt, esort,
       {"UID SORT RETURN (COUNT ALL) (REVERSE DATE) UTF-8 UNSEEN"}, {}},
      {"esearch", unread, std::nullopt, esearch, {"UID SEARCH RETURN (COUNT ALL) UNSEEN"}, {}},
      {"snapshot bound", unread, 41, plain, {"UID SEARCH UNSEEN UID 1:41"}, {}},
      {"bound alone", {}, 7, plain, {"UID SEARCH UID 1:7"}, {}},
      {"non-ASCII, synchronising literals", two_non_ascii, std::nullopt, plain,
       {"UID SEARCH CHARSET UTF-8 FROM {4}", " SUBJECT {7}", ""}, {"Zoë", "Grüße"}},
      {"non-ASCII under SORT: no CHARSET key", with_subject("Grüße"), std::nullopt, sort,
       {"UID SORT (REVERSE DATE) UTF-8 SUBJECT {7}", ""}, {"Grüße"}},
      {"LITERAL+", with_subject("Grüße"), 9, literal_plus,
       {"UID SEARCH CHARSET UTF-8 SUBJECT {7+}", " UID 1:9"}, {"Grüße"}},
      {"LITERAL- small", with_subject("Grüße"), std::nullopt, literal_minus,
       {"UID SEARCH CHARSET UTF-8 SUBJECT {7+}", ""}, {"Grüße"}},
  };
  for (const auto& c : cases) {
    auto command = search_command(c.criteria, c.max_uid, c.abilities);
    // ASSERT stops here on failure, because the checks below read the command's value.
    ASSERT_TRUE(command.ok()) << c.name << ": " << command.error();
    EXPECT_EQ(command->lines, c.lines) << c.name;
    EXPECT_EQ(command->literals, c.literals) << c.name;
  }
}

// "é" is two bytes, so the loop stops at exactly 4100, just above the 4096 bytes LITERAL- allows
// without waiting. The marker must then be {4100} and not {4100+}.
TEST(SearchCommand, LargeLiteralUnderLiteralMinusWaits) {
  std::string big;
  while (big.size() < 4100) big += "é";
  auto command = search_command(with_subject(big), std::nullopt, {.literal_minus = true});
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(command->lines[0], "UID SEARCH CHARSET UTF-8 SUBJECT {" + std::to_string(big.size()) +
                                   "}");
}

TEST(SearchCommand, RefusesWhatCannotBeSent) {
  SearchCriteria line_break;
  line_break.body = "two\r\nlines";
  SearchCriteria nul;
  // The explicit length keeps the NUL inside the string; built from the bare literal it would end
  // at "a" and the case would test nothing.
  nul.to = std::string("a\0b", 3);
  const std::pair<SearchCriteria, std::string> cases[] = {
      {SearchCriteria{}, "no search criteria"},
      {line_break, "body: the text cannot hold line breaks or NUL"},
      {nul, "to: the text cannot hold line breaks or NUL"},
      {with_subject("\xFF"), "subject: the text is not valid UTF-8"},
  };
  for (const auto& [criteria, error] : cases) {
    // The default abilities and the missing uid bound matter for the first case: empty criteria
    // are refused only when no bound is given, as the "bound alone" case above shows.
    auto command = search_command(criteria, std::nullopt, {});
    ASSERT_FALSE(command.ok()) << error;
    EXPECT_EQ(command.error(), error);
  }
  EXPECT_TRUE(SearchCriteria{}.empty());
  // A subject that is set but empty still counts as a criterion: empty() asks whether a member is
  // present, not whether its text has characters.
  EXPECT_FALSE(with_subject("").empty());
  // The other texts stay ASCII, so just the two replaced ones are named, in key order.
  SearchCriteria mixed = every_key();
  mixed.to = "Ünïcode";
  mixed.text = "日本";
  EXPECT_EQ(non_ascii_criteria(mixed), (std::vector<std::string>{"to", "text"}));
}

// Atoms must match whole and in any case: "sort" turns SORT on, but "SORT=DISPLAY" alone does not.
// The second list also shows that ESORT does not imply SORT.
TEST(SearchAbilities, ReadsTheCapabilitiesThatMatter) {
  const auto a = search_abilities({"IMAP4rev1", "sort", "SORT=DISPLAY", "ESEARCH", "LITERAL+"});
  EXPECT_TRUE(a.sort);
  EXPECT_TRUE(a.esearch);
  EXPECT_FALSE(a.esort);
  EXPECT_TRUE(a.literal_plus);
  EXPECT_FALSE(a.literal_minus);
  const auto b = search_abilities({"SORT=DISPLAY", "ESORT", "LITERAL-"});
  EXPECT_FALSE(b.sort);
  EXPECT_TRUE(b.esort);
  EXPECT_TRUE(b.literal_minus);
}

// The limit covers the whole set, not one range: "1:5,6:10" names ten numbers, so it passes with
// 10 and fails with 9. The range ending at 4294967295 checks that counting stops at the largest
// 32-bit value instead of wrapping to 0.
TEST(SearchUidSet, ExpandsInTheOrderWritten) {
  struct Case {
    const char* set;
    std::size_t limit;
    // Absent when the set must be refused.
    std::optional<Uids> uids;
  };
  const Case cases[] = {
      {"7", 10, Uids{7}},
      {"1:3,9", 10, Uids{1, 2, 3, 9}},
      {"12:10,4", 10, Uids{12, 11, 10, 4}},
      {"4294967294:4294967295", 10, Uids{4294967294u, 4294967295u}},
      {"1:4294967295", 1000, std::nullopt},
      {"1:5,6:10", 9, std::nullopt},
      {"1:5,6:10", 10, Uids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"0", 10, std::nullopt},
      {"3:*", 10, std::nullopt},
      {"1,,2", 10, std::nullopt},
      {"+1", 10, std::nullopt},
      {"1:+2", 10, std::nullopt},
      {"", 10, std::nullopt},
      {"1:", 10, std::nullopt},
      {"a", 10, std::nullopt},
  };
  for (const auto& c : cases) {
    auto uids = expand_uid_set(c.set, c.limit);
    EXPECT_EQ(uids.ok(), c.uids.has_value()) << c.set;
    if (uids.ok() && c.uids) {
      EXPECT_EQ(uids.value(), *c.uids) << c.set;
    }
  }
}

// Parses a server's answer whole and byte by byte; both must agree.
std::vector<Response> responses(const std::string& bytes) {
  std::vector<Response> whole, bytewise;
  // Feeding one byte at a time puts a break at every position a network read could split. For
  // empty input the first step is 0, but the inner loop then never runs, so it cannot spin.
  for (std::size_t step : {bytes.size(), std::size_t{1}}) {
    ResponseParser parser;
    auto& out = step == 1 ? bytewise : whole;
    for (std::size_t pos = 0; pos < bytes.size(); pos += step) {
      parser.feed(std::string_view(bytes).substr(pos, step));
      Response r;
      std::string error;
      while (parser.next(r, error) == ResponseParser::Outcome::Ready) out.push_back(r);
      EXPECT_EQ(error, "");
    }
  }
  // The two runs are compared by the number of responses; the ones parsed whole are returned.
  EXPECT_EQ(whole.size(), bytewise.size());
  return whole;
}

// Several responses add up to one answer, and a repeated uid keeps its first place: "9 2 9 4 2"
// reads as 9, 2, 4. The ESEARCH cases put COUNT before ALL, after it, or leave it out.
TEST(SearchAnswer, ReadsSearchSortAndEsearch) {
  struct Case {
    const char* name;
    std::string bytes;
    Uids uids;
  };
  const Case cases[] = {
      {"search", "* SEARCH 4 9 2\r\n", {4, 9, 2}},
      {"split search", "* SEARCH 4\r\n* SEARCH 9\r\n", {4, 9}},
      {"empty search", "* SEARCH\r\n", {}},
      {"no answer at all", "", {}},
      {"search with modseq", "* SEARCH 2 3 (MODSEQ 917162500)\r\n", {2, 3}},
      {"sort", "* SORT 9 2 4\r\n", {9, 2, 4}},
      {"repeats keep the first", "* SORT 9 2 9 4 2\r\n", {9, 2, 4}},
      {"esearch", "* ESEARCH (TAG \"A5\") UID COUNT 5 ALL 1:3,7,9\r\n", {1, 2, 3, 7, 9}},
      {"esort downward", "* ESEARCH (TAG \"A5\") UID ALL 12:10,4 COUNT 4\r\n", {12, 11, 10, 4}},
      {"esearch without match", "* ESEARCH (TAG \"A5\") UID COUNT 0\r\n", {}},
      {"esearch other items", "* ESEARCH (TAG \"A5\") UID MIN 2 MAX 3 ALL 2:3\r\n", {2, 3}},
      {"others ignored",
       "* 3 EXISTS\r\n* OK [UIDNEXT 4] x\r\n* 2 FETCH (FLAGS ())\r\n* SEARCH 1\r\n", {1}},
  };
  for (const auto& c : cases) {
    auto answer = search_answer(responses(c.bytes));
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error();
    EXPECT_EQ(answer->uids, c.uids) << c.name;
    // Holds whether the count was sent or derived, and after repeats are dropped: the SORT line
    // with five numbers counts 3.
    EXPECT_EQ(answer->count, c.uids.size()) << c.name;
  }
}

// Each error names the response and, where there is one, the offending text. 4294967296 is one
// past the largest 32-bit number, 1:4294967295 must be refused for its size, and COUNT 3 with ALL
// 1:2 contradicts itself.
TEST(SearchAnswer, RefusesMalformedAnswers) {
  const std::pair<std::string, std::string> cases[] = {
      {"* SEARCH 4 x\r\n", "SEARCH: not a uid: x"},
      {"* SORT 0\r\n", "SORT: not a uid: 0"},
      {"* SEARCH 4294967296\r\n", "SEARCH: not a uid: 4294967296"},
      {"* ESEARCH UID COUNT\r\n", "ESEARCH: item without a value"},
      {"* ESEARCH UID COUNT x\r\n", "ESEARCH: COUNT is not a number"},
      {"* ESEARCH UID ALL (1 2)\r\n", "ESEARCH: ALL is not a set"},
      {"* ESEARCH UID ALL 1:*\r\n", "ESEARCH: not a uid set: 1:*"},
      {"* ESEARCH UID ALL 1:4294967295\r\n", "ESEARCH: uid set names too many uids"},
      {"* ESEARCH UID COUNT 3 ALL 1:2\r\n", "ESEARCH: COUNT 3 but 2 uids"},
  };
  for (const auto& [bytes, error] : cases) {
    auto answer = search_answer(responses(bytes));
    ASSERT_FALSE(answer.ok()) << bytes;
    EXPECT_EQ(answer.error(), error);
  }
}

}  // namespace
}  // namespace vb::imap
