/*
 * Checks the number conversions at their edges: exact text for chosen doubles, a round trip for
 * extreme ones, and the limits of the integer and port cuts.
 */
#include "store/conversions.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace vb {
namespace {

// 1.5e-7 shows the padding: digits "15" with exponent -7 put the point at -6, giving "0.", six
// zeros, then "15".
TEST(RealToText, ShortestPlainDecimal) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {0.25, "0.25"},
      {-2.5, "-2.5"},
      {587.9, "587.9"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "0.00000015"},
      {123456.789, "123456.789"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(real_to_text(c.value), c.text) << c.value;
}

TEST(RealToText, ReadsBackAsTheSameDouble) {
  // Includes the smallest and largest finite doubles. The last literal is not representable and is
  // already rounded to 9007199254740992 before the conversion sees it.
  for (double v : {5e-324, 1.7976931348623157e308, 2.0 / 3.0, -1e-10, 9007199254740993.0}) {
    const std::string text = real_to_text(v);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, v) << text;
  }
}

TEST(PortConversion, TruncatesClampsAndCuts) {
  EXPECT_EQ(real_to_i64(587.9), 587);
  EXPECT_EQ(real_to_i64(-587.9), -587);
  EXPECT_EQ(real_to_i64(std::nan("")), 0);
  EXPECT_EQ(real_to_i64(1e30), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(real_to_i64(-1e30), std::numeric_limits<std::int64_t>::min());
  // 70000 - 65536 = 4464.
  EXPECT_EQ(port_bits(70000), 4464);
  EXPECT_EQ(port_bits(-1), 65535);
  // The minimum has only its top bit set, so its low 16 bits are zero.
  EXPECT_EQ(port_bits(std::numeric_limits<std::int64_t>::min()), 0);
}

}  // namespace
}  // namespace vb
