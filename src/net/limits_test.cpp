/*
 * Pins down the timeout setting's accepted range and exact error text, and the arithmetic of the
 * connect and transfer limits.
 */
#include "net/limits.h"

#include <gtest/gtest.h>

namespace vb::net {
namespace {

using std::chrono::seconds;

TEST(TimeoutSetting, AcceptsWholeSecondsFromOneToADayAndNamesTheVariableOtherwise) {
  EXPECT_EQ(parse_timeout_setting(std::nullopt).value(), seconds(60));
  // Covers both ends of the range; "060" shows that a leading zero is read as decimal 60, not
  // octal.
  for (auto [text, expected] : {std::pair{"1", 1}, {"3", 3}, {"060", 60}, {"86400", 86400}}) {
    auto parsed = parse_timeout_setting(std::string(text));
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(*parsed, seconds(expected));
  }
  // 86401 is one past the maximum, and 99999999999 does not even fit 32 bits; both must give the
  // same message as text that is no number.
  for (std::string bad : {"", "0", "-5", "2.5", "10s", " 10", "86401", "99999999999", "ten"}) {
    auto parsed = parse_timeout_setting(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error(),
              "VORNEL_TIMEOUT_SECONDS must be a whole number of seconds from 1 to "
              "86400, got \"" +
                  bad + "\"");
  }
}

TEST(TimeLimits, ConnectIsCappedAndTransfersGrowWithTheirSize) {
  EXPECT_EQ(connect_limit(seconds(3)), seconds(3));
  EXPECT_EQ(connect_limit(seconds(60)), seconds(15));
  struct Case {
    seconds idle;
    std::uint64_t bytes;
    seconds allowed;
  };
  // The pairs sit on the rounding edge: with idle 3 s, 16384 bytes allow 6 + 1 = 7 s and one byte
  // more allows 8 s.
  for (const Case& c : {Case{seconds(60), 0, seconds(120)}, Case{seconds(60), 1, seconds(121)},
                        Case{seconds(3), 16384, seconds(7)}, Case{seconds(3), 16385, seconds(8)},
                        // 25 MB of attachments, base64-encoded: a link of
                        // 128 kbit/s still gets it through.
                        Case{seconds(60), 35'000'000, seconds(120 + 2137)}}) {
    EXPECT_EQ(transfer_allowance(c.idle, c.bytes), c.allowed) << c.bytes;
  }
  auto start = Clock::now();
  Deadline d = transfer_deadline(seconds(2), 0, start);
  EXPECT_EQ(d.allowed, seconds(4));
  EXPECT_EQ(d.at, start + seconds(4));
}

}  // namespace
}  // namespace vb::net
