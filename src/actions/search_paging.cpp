/*
 * Works out which matches a page shows and writes and reads the snapshot text passed between
 * pages. snapshot_text and parse_snapshot mirror each other: both rest on kept_as_is to decide
 * which bytes of a folder name stand for themselves, so a change there alters what earlier
 * snapshots mean. merge_by_date compares only the heads of the lists and relies on each being in
 * its final order already.
 */
#include "actions/search_paging.h"

#include "common/text.h"

namespace vb {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool kept_as_is(unsigned char c) { return c > 0x20 && c < 0x7F && c != '%' && c != ','; }

std::string escape_folder(std::string_view folder) {
  std::string out;
  for (char ch : folder) {
    const auto c = static_cast<unsigned char>(ch);
    if (kept_as_is(c)) {
      out += ch;
    } else {
      out += '%';
      // High half first: a comma, byte 0x2C, becomes %2C.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Lower-case digits are refused, as escape_folder writes only upper-case ones.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape_folder(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != '%') {
      if (!kept_as_is(c)) return std::nullopt;
      out += text[i];
      continue;
    }
    // Two digits must follow, so a name ending in "%2" is refused before anything past its end is
    // read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    const auto byte = static_cast<unsigned char>(high * 16 + low);
    // An escape for a byte that needs none is refused: "%41" fails because "A" is written as
    // itself.
    if (high < 0 || low < 0 || kept_as_is(byte)) return std::nullopt;  // one spelling only
    out += static_cast<char>(byte);
    i += 2;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<SnapshotEntry> parse_entry(std::string_view text) {
  // Only the first two dots separate fields, so the name may contain more: "7.120.Work.2024" gives
  // validity 7, max uid 120 and folder "Work.2024".
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto validity = parse_u32(text.substr(0, first));
  auto max_uid = parse_u32(text.substr(first + 1, second - first - 1));
  auto folder = unescape_folder(text.substr(second + 1));
  // The failed-number checks come first, so front() is not reached for an empty text. A leading
  // plus is refused because snapshot_text writes digits only.
  if (!validity || !max_uid || !folder || text.front() == '+' || text[first + 1] == '+') {
    return std::nullopt;
  }
  return SnapshotEntry{std::move(*folder), *validity, *max_uid};
}

// Whether a is to come before b in a newest-first merge.
bool newer(const Match& a, const Match& b) {
  if (a.date && b.date && *a.date != *b.date) return *a.date > *b.date;
  if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
  return a.folder < b.folder;
}

}  // namespace

// With 45 matches and limit 20, offset 20 gives [20, 40) and next offset 40, while offset 40 gives
// [40, 45) and none. An offset past the end gives an empty last page.
PageBounds page_bounds(std::size_t total, std::uint32_t offset, std::uint32_t limit) {
  PageBounds page;
  page.begin = std::min<std::size_t>(offset, total);
  page.end = std::min<std::size_t>(page.begin + limit, total);
  if (page.end < total) page.next_offset = static_cast<std::uint32_t>(page.end);
  return page;
}

std::string snapshot_text(const Snapshot& snapshot) {
  std::string out;
  for (const SnapshotEntry& e : snapshot) {
    if (!out.empty()) out += ',';
    out += std::to_string(e.uid_validity) + "." + std::to_string(e.max_uid) + "." +
           escape_folder(e.folder);
  }
  return out;
}

Result<Snapshot, std::string> parse_snapshot(std::string_view text) {
  Snapshot snapshot;
  // Splitting at commas is unambiguous because a comma inside a folder name is escaped. One bad
  // piece rejects the whole text.
  for (std::string_view piece : split(text, ',')) {
    auto entry = parse_entry(piece);
    if (!entry) {
      return Err("snapshot: " + quoted_form(text.substr(0, 200)) +
                 " is not a snapshot from an earlier search");
    }
    snapshot.push_back(std::move(*entry));
  }
  return snapshot;
}

const SnapshotEntry* snapshot_entry(const Snapshot& snapshot, std::string_view folder) {
  for (const SnapshotEntry& e : snapshot) {
    if (e.folder == folder) return &e;
  }
  return nullptr;
}

std::vector<Match> merge_by_date(const std::vector<std::vector<Match>>& lists, std::size_t count) {
  // One cursor per list; each round advances only the cursor of the list it took from.
  std::vector<std::size_t> next(lists.size(), 0);
  std::vector<Match> out;
  while (out.size() < count) {
    const Match* best = nullptr;
    std::size_t best_list = 0;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (next[i] >= lists[i].size()) continue;
      const Match& head = lists[i][next[i]];
      if (!best || newer(head, *best)) {
        best = &head;
        best_list = i;
      }
    }
    // All lists are used up before `count` was reached, so the result is shorter.
    if (!best) break;
    out.push_back(*best);
    ++next[best_list];
  }
  return out;
}

}  // namespace vb
