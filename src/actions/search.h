// Finding mail: the search operation behind the `search` command and the
// `search_messages` tool. The server does the matching; only the requested
// page's summaries are fetched, and nothing is marked read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "actions/context.h"
#include "imap/operations.h"
#include "imap/search.h"

namespace vb {

inline constexpr std::uint32_t kSearchDefaultLimit = 20;
inline constexpr std::uint32_t kSearchMaxLimit = 200;

struct SearchRequest {
  std::string account;
  std::optional<std::string> folder;  // INBOX when absent and not all_folders
  bool all_folders = false;           // every folder but the Trash and Junk
  imap::SearchCriteria criteria;
  std::uint32_t limit = kSearchDefaultLimit;  // 1..200
  std::uint32_t offset = 0;
  std::optional<std::string> snapshot;  // from an earlier page's result
};

Task<OpResult> search_messages(BridgeContext& context, SearchRequest request);

}  // namespace vb
