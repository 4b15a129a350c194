// The result object of a message listing, built from fetched summaries:
// newest first, undated last, server order kept among equals. Pure; no state.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "imap/records.h"

namespace vb {

// True unless one of the flags, without its leading backslashes, is "seen"
// in any letter case.
bool is_unread(const std::vector<std::string>& flags);

// Stable: equal dates, and the undated tail, keep their input order.
void sort_newest_first(std::vector<MessageSummary>& summaries);

// One listing entry.
Json listing_entry_json(const MessageSummary& summary);

// {account, count, folder, messages}, the summaries sorted newest first.
Json listing_json(const std::string& email, const std::string& folder,
                  std::vector<MessageSummary> summaries);

}  // namespace vb
