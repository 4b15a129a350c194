/*
 * Checks the date code in both directions: header texts to seconds and offset, and seconds with an
 * offset to ISO text. The expected seconds are literals, so an error shared by the parser and the
 * formatter cannot cancel itself out.
 */
#include "common/dates.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

TEST(MailDate, ReadsDateHeadersBeforeAndAfter1970) {
  // A row without an offset expects 0, and nullopt marks text that must be refused. In the -0500
  // row, -31536000 for the day plus 36000 for 10:00 plus 18000 for the zone gives -31482000.
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
    int offset = 0;
  } cases[] = {
      {"Fri, 01 Jan 1960 00:00:00 +0000", -315619200},
      {"Wed, 31 Dec 1969 23:59:59 +0000", -1},
      {"1 Jan 1969 10:00 -0500", -31482000, -18000},
      {"Mon, 1 Jan 1900 00:00:00 +0000", -2208988800},
      {"Sat, 1 Jan 0001 00:00:00 +0000", -62135596800},
      {"Thu, 01 Jan 1970 00:30:00 +0100", -1800, 3600},
      {"Tue, 2 Jan 2024 10:00:00 +0100", 1704186000, 3600},
      {"Tue,2 Jan 2024 10:00:00 +0100 (CET)", 1704186000, 3600},
      {"2 january 2024 10:00 (noon (almost)) EST", 1704207600, -18000},
      {"2 Jan 2024 10:00:00", 1704189600},
      {"2 Jan 2024 10:00:00 -0000", 1704189600},
      {"2 Jan 2024 10:00:00 XYZ", 1704189600},
      {"2 Jan 2024 10:00:00 +2500", 1704189600},
      {"1 Jan 69 00:00:00 +0000", -31536000},
      {"1 Jan 24 00:00:00 +0000", 1704067200},
      {"29 Feb 2024 00:00:00 +0000", 1709164800},
      {"29 Feb 1900 00:00:00 +0000", std::nullopt},
      {"31 Apr 2024 00:00:00 +0000", std::nullopt},
      {"2 Jan 2024 24:00:00 +0000", std::nullopt},
      {"2 Jan 2024 10:61 +0000", std::nullopt},
      {"2 Jan 2024", std::nullopt},
      {"2024-01-02T10:00:00Z", std::nullopt},
      {"garbage", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto date = parse_mail_date(c.text);
    // Must come first: the value is read below only when both sides have one.
    ASSERT_EQ(date.has_value(), c.seconds.has_value()) << c.text;
    if (!date) continue;
    EXPECT_EQ(date->seconds, *c.seconds) << c.text;
    EXPECT_EQ(date->offset, c.offset) << c.text;
  }
}

TEST(MailDate, IsoTextInTheDatesOwnZone) {
  struct Case {
    MailDate date;
    const char* text;
  } cases[] = {
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{-315619200, -19800}, "1959-12-31T18:30:00-05:30"},
      {{1704186000, 3600}, "2024-01-02T10:00:00+01:00"},
      {{-62135596800, 0}, "0001-01-01T00:00:00Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_date_text(c.date), c.text) << c.date.seconds;
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  // 2000 is divisible by 400 and so a leap year, unlike 1900 in the table above.
  EXPECT_EQ(days_in_month(2000, 2), 29u);
}

}  // namespace
}  // namespace vb
