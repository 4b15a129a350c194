// The uid list rules shared by the organising operations: zeros and repeats
// dropped, at least one and at most kMaxUidsPerCall uids left. Pure; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace vb {

inline constexpr std::size_t kMaxUidsPerCall = 500;

// The uids in the caller's order without zeros and without later repeats, or
// "uids is required" / "{n} uids exceeds the limit of 500 per call; split the list".
Result<std::vector<std::uint32_t>, std::string> apply_uid_rules(
    const std::vector<std::uint32_t>& uids);

}  // namespace vb
