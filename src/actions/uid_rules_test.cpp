/*
 * Pins apply_uid_rules at its edges: order and repeats, lists with nothing left, and the limit
 * counted after filtering. Error texts are compared whole, so rewording one in uid_rules.cpp means
 * changing it here.
 */
#include "actions/uid_rules.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vb {
namespace {

std::vector<std::uint32_t> range(std::uint32_t first, std::size_t count) {
  std::vector<std::uint32_t> out(count);
  std::iota(out.begin(), out.end(), first);
  return out;
}

TEST(UidRules, DropsZerosAndLaterRepeatsKeepingCallerOrder) {
  struct Case {
    std::vector<std::uint32_t> in;
    std::vector<std::uint32_t> out;
  };
  // The largest 32-bit value has to survive as an ordinary uid, and 501 copies of 42 have to pass
  // although the input is longer than the limit.
  const Case cases[] = {
      {{5, 0, 5, 7}, {5, 7}},
      {{9, 3, 9, 1, 3}, {9, 3, 1}},
      {{0, 4294967295u, 0}, {4294967295u}},
      {std::vector<std::uint32_t>(501, 42), {42}},
  };
  for (const Case& c : cases) {
    auto kept = apply_uid_rules(c.in);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(kept.value(), c.out);
  }
}

TEST(UidRules, RequiresAtLeastOneUid) {
  // A list of zeros must fail exactly as an empty one does.
  for (const auto& in : {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{0, 0}}) {
    auto kept = apply_uid_rules(in);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error(), "uids is required");
  }
}

// Tests both sides of the limit: 500 distinct uids pass, 501 do not.
TEST(UidRules, AcceptsFiveHundredAndCountsDistinctUidsOverTheLimit) {
  auto exactly = apply_uid_rules(range(1, 500));
  ASSERT_TRUE(exactly.ok());
  EXPECT_EQ(exactly.value().size(), 500u);

  auto one_over = apply_uid_rules(range(1, 501));
  ASSERT_FALSE(one_over.ok());
  EXPECT_EQ(one_over.error(), "501 uids exceeds the limit of 500 per call; split the list");

  // 600 uids, 550 of them distinct: the message counts what the rules left.
  auto uids = range(1, 550);
  uids.insert(uids.end(), uids.begin(), uids.begin() + 50);
  auto repeated = apply_uid_rules(uids);
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error(), "550 uids exceeds the limit of 500 per call; split the list");
}

}  // namespace
}  // namespace vb
