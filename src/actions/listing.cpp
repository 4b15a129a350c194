/*
 * Turns fetched message summaries into the JSON of a listing. listing_json sorts its own copy of
 * the summaries, so the caller's order is untouched, then maps each one through
 * listing_entry_json, which takes the unread state from is_unread.
 */
#include "actions/listing.h"

#include <algorithm>

#include "common/text.h"

namespace vb {

bool is_unread(const std::vector<std::string>& flags) {
  for (const auto& flag : flags) {
    // A view, so dropping backslashes leaves the stored flag as it is.
    std::string_view bare = flag;
    while (!bare.empty() && bare.front() == '\\') bare.remove_prefix(1);
    if (iequals_ascii(bare, "seen")) return false;
  }
  return true;
}

void sort_newest_first(std::vector<MessageSummary>& summaries) {
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const MessageSummary& a, const MessageSummary& b) {
                     // With a date missing, a goes first only if it is the dated one. Two undated
                     // entries compare false both ways, as a strict weak ordering requires.
                     if (!a.date || !b.date) return a.date.has_value() && !b.date.has_value();
                     return *a.date > *b.date;
                   });
}

Json listing_entry_json(const MessageSummary& summary) {
  Json entry = Json::object();
  entry["date"] = json_or_null(summary.date);
  entry["from"] = json_or_null(summary.from);
  entry["hasAttachments"] = false;
  entry["messageId"] = summary.message_id;
  entry["snippet"] = nullptr;
  entry["subject"] = json_or_null(summary.subject);
  entry["to"] = summary.to;
  entry["uid"] = summary.uid;
  entry["unread"] = is_unread(summary.flags);
  return entry;
}

Json listing_json(const std::string& email, const std::string& folder,
                  std::vector<MessageSummary> summaries) {
  sort_newest_first(summaries);
  Json messages = Json::array();
  for (const auto& summary : summaries) messages.push_back(listing_entry_json(summary));
  Json result = Json::object();
  result["account"] = email;
  // Must be read before messages is moved into the result below.
  result["count"] = messages.size();
  result["folder"] = folder;
  result["messages"] = std::move(messages);
  return result;
}

}  // namespace vb
