/*
 * Builds the JSON results of a search page and of a paged listing. Both take `nextOffset` from the
 * same page bounds, so a caller can page through either in the same way.
 */
#include "actions/search_results.h"

#include "actions/listing.h"

namespace vb {
namespace {

Json next_offset_json(std::size_t total, std::uint32_t offset, std::uint32_t limit) {
  const PageBounds bounds = page_bounds(total, offset, limit);
  // Null, not a missing key, marks the last page.
  return bounds.next_offset ? Json(*bounds.next_offset) : Json(nullptr);
}

}  // namespace

Json search_result_json(const SearchPage& page) {
  Json messages = Json::array();
  for (const FoundMessage& m : page.messages) {
    Json entry = listing_entry_json(m.summary);
    entry["folder"] = m.folder;
    messages.push_back(std::move(entry));
  }
  Json result = Json::object();
  result["account"] = page.account;
  // Counts this page only, and has to run before `messages` is moved out below.
  result["count"] = messages.size();
  // Exactly one of the two keys appears; a set `folder` wins over `folders`.
  if (page.folder) {
    result["folder"] = *page.folder;
  } else {
    result["folders"] = page.folders;
  }
  result["limit"] = page.limit;
  result["messages"] = std::move(messages);
  result["nextOffset"] = next_offset_json(page.total, page.offset, page.limit);
  result["offset"] = page.offset;
  result["order"] = page.by_date ? "date" : "uid";
  result["snapshot"] = snapshot_text(page.snapshot);
  result["total"] = page.total;
  return result;
}

Json paged_listing_json(Json listing, std::uint32_t offset, std::uint32_t limit,
                        std::uint32_t total) {
  // The listing was taken by value, so a caller that passes a copy keeps its own unchanged.
  listing["nextOffset"] = next_offset_json(total, offset, limit);
  listing["offset"] = offset;
  listing["total"] = total;
  return listing;
}

}  // namespace vb
