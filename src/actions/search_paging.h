// Paging a search: the bounds of one page, the snapshot that keeps later
// pages to the messages the first page saw (messages that arrive in between
// get higher uids and stay out), and the merge of several folders' matches
// by date. Pure functions; no I/O, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vb {

// Positions [begin, end) of the whole match list that a page shows, and
// where the next page starts (none on the last page).
struct PageBounds {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::optional<std::uint32_t> next_offset;
};
PageBounds page_bounds(std::size_t total, std::uint32_t offset, std::uint32_t limit);

// What one folder held when a search's first page was made.
struct SnapshotEntry {
  std::string folder;
  std::uint32_t uid_validity = 0;
  std::uint32_t max_uid = 0;  // later pages look at uids 1..max_uid only
  bool operator==(const SnapshotEntry&) const = default;
};
using Snapshot = std::vector<SnapshotEntry>;

// "{uidvalidity}.{max uid}.{folder}" per folder, joined by ","; in the
// folder name "%", ",", blanks, controls and non-ASCII bytes are written
// as %XX.
std::string snapshot_text(const Snapshot& snapshot);
// The reverse; anything else is the error "snapshot: {text} is not a
// snapshot from an earlier search" (quoted form).
Result<Snapshot, std::string> parse_snapshot(std::string_view text);
// The entry of `folder`, or null.
const SnapshotEntry* snapshot_entry(const Snapshot& snapshot, std::string_view folder);

// One match in one folder (by its index in the searched list).
struct Match {
  std::size_t folder = 0;
  std::uint32_t uid = 0;
  std::optional<std::int64_t> date;
};

// The first `count` matches of the folders' lists merged newest first:
// each step takes the head with the newest date (undated after dated;
// ties to the earlier folder). The first n results depend only on the
// first n of each list, so consecutive pages agree.
std::vector<Match> merge_by_date(const std::vector<std::vector<Match>>& lists, std::size_t count);

}  // namespace vb
