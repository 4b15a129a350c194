#include "imap/header_fields.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

// What the direct scan reads, and that GMime reads the same from the block.
TEST(HeaderFields, TheScanReadsPlainBlocksAsGMimeDoes) {
  const struct {
    const char* block;
    HeaderFields expected;
  } cases[] = {
      {"From: Ann <ann@x.org>\r\nTo: a@x.org,\r\n\tb@x.org\r\nSubject:  Hi  there \r\n"
       "Date: Tue, 2 Jan 2024 10:00:00 +0100\r\nMessage-ID: <m@x>\r\nX-Other: 1\r\n\r\n",
       {"Hi  there", "Ann <ann@x.org>", "a@x.org,\tb@x.org", "Tue, 2 Jan 2024 10:00:00 +0100",
        "<m@x>", std::nullopt, std::nullopt}},
      // LF ends, repeated fields (the last counts), names in any case, no
      // final empty line, and a body after the empty line that is not read.
      {"subject: first\nIn-Reply-To: <p@x>\nSUBJECT: second\nReferences: <a@x>\n <b@x>\n\n"
       "Subject: body\n",
       {"second", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "<p@x>", "<a@x> <b@x>"}},
      {"Subject:\r\nFrom: caf\xC3\xA9 <c@x>", {"", "caf\xC3\xA9 <c@x>"}},
  };
  for (const auto& c : cases) {
    const auto scanned = scan_header_fields(c.block);
    ASSERT_TRUE(scanned) << c.block;
    EXPECT_EQ(*scanned, c.expected) << c.block;
    EXPECT_EQ(gmime_header_fields(c.block), scanned) << c.block;
  }
}

// Forms the scan leaves to GMime, which still reads what it can.
TEST(HeaderFields, OtherFormsGoToGMime) {
  const struct {
    const char* block;
    std::optional<std::string> subject;  // as header_fields reads it
  } cases[] = {
      {"From me@x.org Mon Jan  1 00:00:00 2024\r\nSubject: envelope\r\n\r\n", "envelope"},
      {"Subject : spaced\r\n\r\n", "spaced"},
      {" Subject: starts folded\r\n", std::nullopt},
      {"Subject: a\r\n \r\nFrom: b@x\r\n\r\n", "a"},
      {"Subject: bare\rCR\r\n\r\n", "bareCR"},
      {"no header here\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(scan_header_fields(c.block)) << c.block;
    const auto read = header_fields(c.block);
    EXPECT_EQ(read ? read->subject : std::nullopt, c.subject) << c.block;
    EXPECT_EQ(read, gmime_header_fields(c.block)) << c.block;
  }
}

}  // namespace
}  // namespace vb
