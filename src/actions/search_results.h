// The result objects of a search and of a paged listing, built from what the
// session steps returned. Pure functions; no I/O, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "actions/search_paging.h"
#include "common/json.h"
#include "imap/records.h"

namespace vb {

// One message of a search page and the folder it is in.
struct FoundMessage {
  std::string folder;
  MessageSummary summary;
};

// Everything a search result shows.
struct SearchPage {
  std::string account;
  std::optional<std::string> folder;  // a one-folder search
  std::vector<std::string> folders;   // an all-folders search: every folder searched
  std::vector<FoundMessage> messages; // the page, in order
  std::size_t total = 0;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  bool by_date = false;
  Snapshot snapshot;
};

// {account, count, folder | folders, limit, messages, nextOffset, offset,
// order, snapshot, total}; each message is a listing entry plus `folder`.
Json search_result_json(const SearchPage& page);

// A listing (listing_json) with the paging keys added: offset, nextOffset
// and total.
Json paged_listing_json(Json listing, std::uint32_t offset, std::uint32_t limit,
                        std::uint32_t total);

}  // namespace vb
