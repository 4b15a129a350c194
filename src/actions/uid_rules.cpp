/*
 * Filters the list in one pass and only then judges its size, so {0, 0} counts as empty and 501
 * copies of one uid count as one.
 */
#include "actions/uid_rules.h"

#include <unordered_set>

namespace vb {

Result<std::vector<std::uint32_t>, std::string> apply_uid_rules(
    const std::vector<std::uint32_t>& uids) {
  std::vector<std::uint32_t> kept;
  std::unordered_set<std::uint32_t> seen;
  for (std::uint32_t uid : uids) {
    if (uid != 0 && seen.insert(uid).second) kept.push_back(uid);
  }
  if (kept.empty()) return Err(std::string("uids is required"));
  if (kept.size() > kMaxUidsPerCall) {
    return Err(std::to_string(kept.size()) + " uids exceeds the limit of " +
               std::to_string(kMaxUidsPerCall) + " per call; split the list");
  }
  return kept;
}

}  // namespace vb
