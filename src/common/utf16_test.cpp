/*
 * Checks the UTF-16 conversions against fixed byte and unit sequences, covering one to four byte
 * characters, broken input in both directions, the little-endian form and file names.
 */
#include "common/utf16.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  // ASCII, Latin-1, BMP above the surrogates, and a pair (U+1F4E7).
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD\xF0\x9F\x93\xA7";
  auto units = utf8_to_utf16(text);
  ASSERT_TRUE(units);
  EXPECT_EQ(*units, (std::u16string{u'a', 0xE9, 0x20AC, 0xFFFD, 0xD83D, 0xDCE7}));
  EXPECT_EQ(utf16_to_utf8(*units), text);
  EXPECT_EQ(utf16_to_utf8_lossy(*units), text);
}

TEST(Utf16, UnpairedSurrogates) {
  const struct {
    std::u16string in;
    std::string lossy;
  } cases[] = {
      {{u'x', 0xD800}, "x\xEF\xBF\xBD"},                      // high at the end
      {{0xDC00, u'y'}, "\xEF\xBF\xBDy"},                      // lone low
      {{0xD83D, 0xD83D, 0xDCE7}, "\xEF\xBF\xBD\xF0\x9F\x93\xA7"},  // high, then a pair
  };
  // The same input must be repaired by the lossy function and refused by the strict one.
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8_lossy(c.in), c.lossy);
    EXPECT_FALSE(utf16_to_utf8(c.in));
  }
}

TEST(Utf16, RejectsInvalidUtf8) {
  // In order: an impossible lead byte, overlong two and three byte forms, an encoded surrogate, a
  // value past U+10FFFF, a cut sequence and a stray continuation byte.
  for (std::string bad : {"\xFF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xE2\x82", "a\x80"}) {
    EXPECT_FALSE(utf8_to_utf16(bad)) << testing::PrintToString(bad);
  }
}

TEST(Utf16, LittleEndianBytes) {
  std::u16string units{u'A', 0x20AC, 0xD83D, 0xDCE7};
  std::string bytes = utf16le_bytes(units);
  // The length is given because the second byte is zero and would end a plain literal.
  EXPECT_EQ(bytes, std::string("A\0\xAC\x20\x3D\xD8\xE7\xDC", 8));
  EXPECT_EQ(utf16le_units(bytes), units);
  EXPECT_FALSE(utf16le_units(bytes.substr(0, 7)));
  EXPECT_EQ(utf16le_units(""), std::u16string());
}

TEST(Utf16, PathsKeepNonAsciiNames) {
  const std::string name = "d\xC3\xA9j\xC3\xA0-\xE2\x82\xAC-\xF0\x9F\x93\xA7";
  // Joined to itself, the name is tested as both file name and parent.
  std::filesystem::path p = path_from_utf8(name) / path_from_utf8(name);
  EXPECT_EQ(path_to_utf8(p.filename()), name);
  EXPECT_EQ(path_to_utf8(p.parent_path()), name);
}

}  // namespace
}  // namespace vb
