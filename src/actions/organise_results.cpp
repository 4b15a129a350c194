/*
 * Shapes the outcome of moves, dry runs and flag changes into JSON. summary_map first indexes the
 * server's answers by uid; the report builders then walk the uid lists and look each one up there,
 * so arrays follow the lists and not the sorted map. Failures share one entry shape and a few
 * fixed reason texts, which keeps the reports alike.
 */
#include "actions/organise_results.h"

#include <utility>

namespace vb {

SummaryMap summary_map(const std::vector<std::uint32_t>& uids,
                       std::vector<MessageSummary> summaries) {
  // Serves only as a lookup of requested uids; its empty summaries are never read.
  SummaryMap wanted;
  for (std::uint32_t uid : uids) wanted.emplace(uid, MessageSummary{});
  SummaryMap map;
  for (MessageSummary& summary : summaries) {
    // Drops answers for uids nobody asked about. insert_or_assign replaces an earlier answer,
    // where emplace would keep the first.
    if (wanted.contains(summary.uid)) map.insert_or_assign(summary.uid, std::move(summary));
  }
  return map;
}

std::vector<std::uint32_t> uids_with_summary(const std::vector<std::uint32_t>& uids,
                                             const SummaryMap& map) {
  std::vector<std::uint32_t> found;
  // Walks uids and not the map, which is sorted by uid and would lose the caller's order.
  for (std::uint32_t uid : uids) {
    if (map.contains(uid)) found.push_back(uid);
  }
  return found;
}

// The complement of uids_with_summary: given the same arguments, the two split the list without
// overlap.
std::vector<std::uint32_t> uids_without_summary(const std::vector<std::uint32_t>& uids,
                                                const SummaryMap& map) {
  std::vector<std::uint32_t> absent;
  for (std::uint32_t uid : uids) {
    if (!map.contains(uid)) absent.push_back(uid);
  }
  return absent;
}

Json summary_json(const MessageSummary& summary) {
  Json out = Json::object();
  out["date"] = json_or_null(summary.date);
  out["from"] = json_or_null(summary.from);
  out["subject"] = json_or_null(summary.subject);
  out["uid"] = summary.uid;
  return out;
}

Json failure_entry(std::uint32_t uid, std::string reason) {
  Json out = Json::object();
  out["reason"] = std::move(reason);
  out["uid"] = uid;
  return out;
}

std::string not_found_reason(const std::string& folder) { return "not found in " + folder; }

std::string still_reason(const std::string& method, const std::string& from,
                         const std::string& to) {
  // Only the exact method "COPY" means the original was left behind on purpose. "COPY+UID EXPUNGE"
  // falls through to the general text.
  if (method == "COPY") {
    return "copied to " + to + " and flagged \\Deleted in " + from +
           ", but the server has no UIDPLUS, so the original was left in " + from +
           " rather than expunging the whole folder";
  }
  return "still in " + from + " after " + method;
}

// Each uid ends in exactly one array: wouldMove if the fetch returned it, failed if not.
Json dry_run_result(const std::string& account, const std::string& from, const std::string& to,
                    const std::vector<std::uint32_t>& uids, const SummaryMap& map) {
  Json would_move = Json::array();
  Json failed = Json::array();
  for (std::uint32_t uid : uids) {
    auto it = map.find(uid);
    if (it != map.end()) {
      would_move.push_back(summary_json(it->second));
    } else {
      failed.push_back(failure_entry(uid, not_found_reason(from)));
    }
  }
  Json out = Json::object();
  out["account"] = account;
  out["dryRun"] = true;
  out["failed"] = std::move(failed);
  out["from"] = from;
  out["to"] = to;
  out["wouldMove"] = std::move(would_move);
  return out;
}

Json move_result(const std::string& account, const std::string& from, const std::string& to,
                 const MoveOutcome& outcome, const SummaryMap& map) {
  Json moved = Json::array();
  for (std::uint32_t uid : outcome.moved) {
    auto it = map.find(uid);
    if (it != map.end()) {
      moved.push_back(summary_json(it->second));
    } else {
      // The uid was moved although no summary is held for it. An entry with the uid alone keeps
      // that distinct from a message whose date, sender and subject are null.
      Json bare = Json::object();
      bare["uid"] = uid;
      moved.push_back(std::move(bare));
    }
  }
  // Failures are grouped as missing, still in the source, then unknown. move_engine later appends
  // the uids it never reached to this array, so the key must be present even when it is empty.
  Json failed = Json::array();
  for (std::uint32_t uid : outcome.missing)
    failed.push_back(failure_entry(uid, not_found_reason(from)));
  // One text serves the whole group because the outcome carries a single method.
  const std::string still = still_reason(outcome.method, from, to);
  for (std::uint32_t uid : outcome.still) failed.push_back(failure_entry(uid, still));
  for (const auto& [uid, reason] : outcome.unknown) failed.push_back(failure_entry(uid, reason));
  Json out = Json::object();
  out["account"] = account;
  out["failed"] = std::move(failed);
  out["from"] = from;
  out["method"] = outcome.method;
  out["moved"] = std::move(moved);
  out["to"] = to;
  return out;
}

// Copies updated as given, so its order is the caller's; missing uids become failures that name
// the folder.
Json mark_read_result(const std::string& account, const std::string& folder, bool seen,
                      const std::vector<std::uint32_t>& updated,
                      const std::vector<std::uint32_t>& missing) {
  Json failed = Json::array();
  for (std::uint32_t uid : missing) failed.push_back(failure_entry(uid, not_found_reason(folder)));
  Json out = Json::object();
  out["account"] = account;
  out["failed"] = std::move(failed);
  out["folder"] = folder;
  out["seen"] = seen;
  out["updated"] = updated;
  return out;
}

}  // namespace vb
