/*
 * Checks the record conversions through their public functions, and merge_split_encoded_words
 * directly. Most tests are tables of raw input and expected result, with the input streamed into
 * the failure message to show which row broke. The header tests build a small block, pass it to
 * message_summary and look at the fields concerned, which is how the file-local helpers for
 * subjects, addresses, dates and ids get covered.
 */
#include "imap/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "imap/header_words.h"

namespace vb {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Mixes spellings on purpose: "\noselect" and "\NOINFERIORS" must come out in the fixed form,
// while "\HasNoChildren" and "$Custom" are not in the table and must pass unchanged. ElementsAre
// also pins the order.
TEST(FolderInfo, RendersKnownAttributesAndKeepsOthersAsSent) {
  const FolderInfo info = folder_info(
      {"\\HasNoChildren", "\\Trash", "\\noselect", "\\NOINFERIORS", "\\Marked", "\\unmarked",
       "\\All", "\\Archive", "\\Drafts", "\\Flagged", "\\Junk", "\\Sent", "$Custom"},
      ".", "INBOX.Papierkorb");
  EXPECT_THAT(info.attributes,
              ElementsAre("\\HasNoChildren", "Trash", "\\NoSelect", "\\NoInferiors", "\\Marked",
                          "\\Unmarked", "All", "Archive", "Drafts", "Flagged", "Junk", "Sent",
                          "$Custom"));
  EXPECT_EQ(info.delimiter, ".");
  // The name is not cut at the "." delimiter, so name and path are equal.
  EXPECT_EQ(info.name, "INBOX.Papierkorb");
  EXPECT_EQ(info.path, "INBOX.Papierkorb");
}

TEST(FolderInfo, KeepsNameBytesAndNilDelimiter) {
  // The encoded letter, the double space and the trailing space would each reveal a decoding or
  // trimming step, since the name must come through byte for byte.
  const std::string name = "Entw&APw-rfe  mit Leerzeichen ";
  const FolderInfo info = folder_info({}, std::nullopt, name);
  EXPECT_EQ(info.name, name);
  EXPECT_EQ(info.path, name);
  EXPECT_FALSE(info.delimiter.has_value());
  EXPECT_THAT(info.attributes, IsEmpty());
}

TEST(MailboxText, RendersNameAddressAndEmptyParts) {
  struct Case {
    std::optional<std::string> name, address;
    std::string expected;
  };
  // The rows separate blank from absent: a blank name is dropped like a missing one, but a blank
  // address still prints its brackets, as in "Jane <>".
  const Case cases[] = {
      {" Jane Doe ", " jane@x.org ", "Jane Doe <jane@x.org>"},
      {"", "jane@x.org", "jane@x.org"},
      {std::nullopt, "jane@x.org", "jane@x.org"},
      {"Jane", std::nullopt, "Jane"},
      {"Jane", "  ", "Jane <>"},
      {"  ", std::nullopt, ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // value_or makes an absent part readable as "(none)", which tells it apart from an empty
    // string in the output.
    EXPECT_EQ(mailbox_text(c.name, c.address), c.expected)
        << c.name.value_or("(none)") << " / " << c.address.value_or("(none)");
  }
}

TEST(InternalDate, ParsesRfc3501DateTimes) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // The two rows for 10:00:00 on 2 January differ by 3600 seconds, the +0100 offset, and also
  // cover the space-padded day and the lower-case month. The refused rows cover a day that its
  // year lacks, a missing pad, an unknown month, hour 24, a missing sign, a letter in the zone and
  // empty text.
  const Case cases[] = {
      {"17-Jul-1996 02:44:25 -0700", 837596665},
      {" 2-Jan-2024 10:00:00 +0100", 1704186000},
      {"02-jan-2024 10:00:00 +0000", 1704189600},
      {"29-Feb-2024 00:00:00 +0000", 1709164800},
      {"01-Jan-1969 00:00:00 +0000", -31536000},
      {"29-Feb-2023 00:00:00 +0000", std::nullopt},
      {"2-Jan-2024 10:00:00 +0100", std::nullopt},
      {"02-Foo-2024 10:00:00 +0100", std::nullopt},
      {"02-Jan-2024 24:00:00 +0100", std::nullopt},
      {"02-Jan-2024 10:00:00 0100", std::nullopt},
      {"02-Jan-2024 10:00:00 +01x0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_internal_date(c.text), c.expected) << c.text;
}

TEST(MessageSummary, TakesHeaderFields) {
  // The comma inside the quoted name must not split the first From mailbox, and the second mailbox
  // must be ignored. The To line puts a group before a plain address to show that members are
  // listed in place.
  const std::string block =
      "Subject: =?UTF-8?B?w6lsw6h2ZQ==?= report\r\n"
      "From: \"Doe, Jane\" <jane@x.org>, other@x.org\r\n"
      "To: Team: a@x.org, \"B\" <b@y.org>;, c@z.org\r\n"
      "Date: Tue, 2 Jan 2024 10:00:00 +0100\r\n"
      "Message-ID: <ABC.Def@Example.ORG>\r\n"
      "\r\n";
  // The internal date is deliberately a different day from the Date header, so the expected
  // 1704186000, 09:00 UTC on 2 January, proves that the header wins.
  const MessageSummary s =
      message_summary(42, {"\\Seen", "$Label"}, "03-Jan-2024 00:00:00 +0000", block);
  EXPECT_EQ(s.uid, 42u);
  // Comparing the optional with a plain string also fails when the subject is absent, so no
  // separate check is needed.
  EXPECT_EQ(s.subject, "élève report");
  EXPECT_EQ(s.from, "Doe, Jane <jane@x.org>");
  EXPECT_THAT(s.to, ElementsAre("a@x.org", "B <b@y.org>", "c@z.org"));
  EXPECT_EQ(s.date, 1704186000);
  EXPECT_THAT(s.flags, ElementsAre("\\Seen", "$Label"));
  EXPECT_EQ(s.message_id, "abc.def@example.org");
}

TEST(MessageSummary, HeadersFullOfUnclosedWordsKeepTheirText) {
  // Repeats the opening of an encoded word that never closes until the text passes 200 KiB, which
  // makes 204806 bytes.
  std::string hostile;
  while (hostile.size() < 200 * 1024) hostile += "=?a?B?x";
  const std::string block =
      "Subject: " + hostile + "\r\nFrom: " + hostile + " <a@x.org>\r\nTo: b@x.org\r\n\r\n";
  const MessageSummary s = message_summary(1, {}, std::nullopt, block);
  ASSERT_TRUE(s.subject.has_value());
  // Only the last 150 KiB are compared, which leaves the treatment of the start of such a long
  // value open.
  EXPECT_TRUE(s.subject->ends_with(hostile.substr(hostile.size() - 150 * 1024)));
  ASSERT_TRUE(s.from.has_value());
  EXPECT_TRUE(s.from->ends_with("<a@x.org>"));
  EXPECT_THAT(s.to, ElementsAre("b@x.org"));
}

TEST(MessageSummary, FallsBackToInternalDateThenNothing) {
  // With no Date header the internal date is the only source. The later blocks have a Date that
  // neither reader accepts, which must behave like a missing one, and -315619200 is 3653 days
  // before the epoch.
  const std::string no_date = "Subject: hi\r\n\r\n";
  EXPECT_EQ(message_summary(1, {}, "02-Jan-2024 10:00:00 +0100", no_date).date, 1704186000);
  EXPECT_EQ(message_summary(1, {}, std::nullopt, no_date).date, std::nullopt);
  EXPECT_EQ(message_summary(1, {}, "garbage", "Date: not a date\r\n\r\n").date, std::nullopt);
  EXPECT_EQ(message_summary(1, {}, "02-Jan-2024 10:00:00 +0100", "Date: nope\r\n\r\n").date,
            1704186000);
  // A date before 1970 is the message's own, not its arrival time.
  EXPECT_EQ(message_summary(1, {}, "02-Jan-2024 10:00:00 +0100",
                            "Date: Fri, 01 Jan 1960 00:00:00 +0000\r\n\r\n")
                .date,
            -315619200);
}

TEST(MessageSummary, LastOccurrenceOfARepeatedHeaderWins) {
  const std::string block =
      "Subject: FIRST\r\nsubject: SECOND\r\n"
      "From: first@x.org\r\nFROM: Last <last@x.org>\r\n"
      "To: a@x.org\r\nTo: b@x.org\r\n"
      "Date: Tue, 2 Jan 2024 10:00:00 +0000\r\nDate: Tue, 2 Jan 2024 11:00:00 +0000\r\n"
      "Message-ID: <one@x>\r\nMessage-Id: <two@x>\r\n\r\n";
  const MessageSummary s = message_summary(1, {}, std::nullopt, block);
  EXPECT_EQ(s.subject, "SECOND");
  EXPECT_EQ(s.from, "Last <last@x.org>");
  EXPECT_THAT(s.to, ElementsAre("b@x.org"));
  EXPECT_EQ(s.date, 1704193200);
  EXPECT_EQ(s.message_id, "two@x");
}

TEST(MessageSummary, FromTakesFirstMemberOfFirstNonEmptyGroup) {
  // The empty group "Nobody:;" adds no mailbox, so the first entry of the flattened list is Lead.
  const auto s = message_summary(
      1, {}, std::nullopt, "From: Nobody:;, Team: Lead <lead@x.org>, b@x.org;\r\n\r\n");
  EXPECT_EQ(s.from, "Lead <lead@x.org>");
}

TEST(MessageSummary, MissingOrBrokenFieldsStayAbsent) {
  // Covers a block without known fields, an unusable address, a line without a colon, empty input
  // and a lone blank line. The uid must survive in each case, since it does not depend on the
  // headers.
  for (const char* block : {"X-Other: 1\r\n\r\n", "From: not an address\r\n\r\n",
                            "garbage without colon", "", "\r\n"}) {
    const auto s = message_summary(9, {}, std::nullopt, block);
    EXPECT_EQ(s.uid, 9u) << block;
    EXPECT_FALSE(s.subject.has_value()) << block;
    EXPECT_FALSE(s.from.has_value()) << block;
    EXPECT_THAT(s.to, IsEmpty()) << block;
    EXPECT_EQ(s.message_id, "") << block;
  }
}

TEST(MessageSummary, NormalisesMessageIds) {
  struct Case {
    const char* header;
    const char* expected;
  };
  // Of two ids the last one counts, a trailing comment is ignored, and an id without brackets is
  // accepted. Empty brackets give the same empty string as a missing header.
  const Case cases[] = {
      {"<ABC@Example.org>", "abc@example.org"},
      {"  \"<Quoted@X>\"  ", "quoted@x"},
      {"Bare@Host", "bare@host"},
      {"<first@x> <Second@X>", "second@x"},
      {"<a@b> (comment)", "a@b"},
      {"<>", ""},
  };
  for (const auto& c : cases) {
    const std::string block = std::string("Message-ID: ") + c.header + "\r\n\r\n";
    EXPECT_EQ(message_summary(1, {}, std::nullopt, block).message_id, c.expected) << c.header;
  }
}

TEST(MessageSummary, ListsTheIdsItFollows) {
  struct Case {
    const char* headers;
    std::vector<std::string> expected;
  };
  // In the first row p@x comes from In-Reply-To and leads the list, so its repeat at the end of
  // the folded References line is dropped. The words before <m@x> must not turn into an id.
  const Case cases[] = {
      {"In-Reply-To: <P@X>\r\nReferences: <R1@x>\r\n <r2@x> <p@x>\r\n", {"p@x", "r1@x", "r2@x"}},
      {"References: <a@x> <a@x>\r\n", {"a@x"}},
      {"In-Reply-To: Your message <m@x>\r\n", {"m@x"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // The added Subject gives the row without headers a real field to parse.
    const std::string block = std::string(c.headers) + "Subject: s\r\n\r\n";
    EXPECT_EQ(message_summary(1, {}, std::nullopt, block).references, c.expected) << c.headers;
  }
}

TEST(MessageSummary, DecodesSubjectsToValidUtf8) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  const Case cases[] = {
      {"=?ISO-8859-1?Q?Caf=E9?=", "Café"},
      {"=?utf-8?q?caf=C3=A9_au_lait?=", "café au lait"},
      // Adjacent padded base64 words: every word must survive.
      {"=?UTF-8?B?YQ==?= =?UTF-8?B?Yg==?=", "ab"},
      {"=?UTF-8?B?YWI=?=\r\n =?utf-8?B?Y2Q=?= tail", "abcd tail"},
      // A character split across two words is joined before decoding.
      {"=?UTF-8?B?w6k=?= =?UTF-8?B?w6k=?=", "éé"},
      {"Caf\xE9", "Café"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string block = "Subject: " + c.raw + "\r\n\r\n";
    const auto s = message_summary(1, {}, std::nullopt, block);
    // An empty expectation stands for an absent subject, because an empty Subject header is
    // reported as nullopt.
    if (c.expected.empty()) {
      EXPECT_FALSE(s.subject.has_value()) << c.raw;
    } else {
      EXPECT_EQ(s.subject, c.expected) << c.raw;
    }
  }
  // F4 followed by BF lies beyond the last Unicode code point, so these bytes can never be valid
  // UTF-8. Only the validity of the result is checked, not what replaces them.
  const auto bad = message_summary(1, {}, std::nullopt, "Subject: x \xF4\xBF\x92\x8B y\r\n\r\n");
  ASSERT_TRUE(bad.subject.has_value());
  EXPECT_TRUE(is_valid_utf8(*bad.subject));
}

TEST(HeaderWords, MergesOnlyAdjacentBase64WordsOfOneCharset) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In the first row the payloads for "a" and "b" become one word for "ab", with the charset
  // spelled as in the first word. Text in between, another charset, Q encoding or bad base64 must
  // each leave the input untouched, and the white space between merged words goes away.
  const Case cases[] = {
      {"=?UTF-8?B?YQ==?= =?utf-8?B?Yg==?=", "=?UTF-8?B?YWI=?="},
      {"=?UTF-8?B?YQ==?= x =?UTF-8?B?Yg==?=", "=?UTF-8?B?YQ==?= x =?UTF-8?B?Yg==?="},
      {"=?UTF-8?B?YQ==?= =?ISO-8859-1?B?Yg==?=", "=?UTF-8?B?YQ==?= =?ISO-8859-1?B?Yg==?="},
      {"=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "=?UTF-8?Q?a?= =?UTF-8?Q?b?="},
      {"=?UTF-8?B?not base64!!?= =?UTF-8?B?Yg==?=", "=?UTF-8?B?not base64!!?= =?UTF-8?B?Yg==?="},
      {"pre =?UTF-8?B?YQ==?=\t=?UTF-8?B?Yg==?= post", "pre =?UTF-8?B?YWI=?= post"},
      {"=?UTF-8?B?unterminated", "=?UTF-8?B?unterminated"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_split_encoded_words(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vb
