/*
 * Checks the domain choice against a table of From texts, the hex form against fixed bytes, and
 * the header check on both sides of its rules. Exact text is compared through format_message_id,
 * because the output of new_message_id is random and can only be tested for length, header safety
 * and repeats.
 */
#include "smtp/message_id.h"

#include <gtest/gtest.h>

#include <set>

namespace vb {
namespace {

TEST(MessageId, TakesTheDomainOfTheFromAddressOrTheFallback) {
  struct Case {
    std::string from;
    std::string domain;
  };
  std::vector<Case> cases = {
      {"me@Example.ORG", "example.org"},
      {"\"Doe, Jane\" <jane@mail.example.org>", "mail.example.org"},
      {"News <news@sub-1.example.org>", "sub-1.example.org"},
      {"", kFallbackIdDomain},
      {"not an address", kFallbackIdDomain},
      {"me@[192.0.2.1]", kFallbackIdDomain},
      {"me@b\xc3\xbcro.de", kFallbackIdDomain},
      {"me@bad..dots", kFallbackIdDomain},
  };
  for (const auto& c : cases) EXPECT_EQ(message_id_domain(c.from), c.domain) << c.from;
}

TEST(MessageId, Writes128BitsAsHexAndNeverRepeats) {
  std::array<std::uint8_t, 16> bytes{};
  // Multiplying by 17 doubles the hex digit (10 * 17 = 170 = 0xaa), so swapped bytes would show in
  // the expected id.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(format_message_id(bytes, "A <a@X.org>"), "00112233445566778899aabbccddeeff@x.org");

  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_message_id("me@example.org");
    EXPECT_EQ(id.size(), 32 + std::string("@example.org").size());
    EXPECT_TRUE(is_header_safe_id(id)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a full count means no id came twice.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(MessageId, OnlyPlainIdsAreHeaderSafe) {
  for (std::string good : {"a@b", "x.y+z@example.org", "$%&'*@[1.2.3.4]"}) {
    EXPECT_TRUE(is_header_safe_id(good)) << good;
  }
  // The CRLF entry would start a Bcc header if written unchanged; 251 characters is one past the
  // limit.
  for (const std::string& bad : std::vector<std::string>{"", "a b@c", "<a@b>", "a@b>\r\nBcc: x@y", "a@b\x7f", "caf\xc3\xa9@x",
                          std::string(251, 'a')}) {
    EXPECT_FALSE(is_header_safe_id(bad)) << bad;
  }
  EXPECT_EQ(bracketed_ids({"a@b", "c@d"}), "<a@b> <c@d>");
  EXPECT_EQ(bracketed_ids({}), "");
}

}  // namespace
}  // namespace vb
