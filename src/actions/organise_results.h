// The result objects of the organising operations, built from what the IMAP
// session operations returned: move and dry-run reports, failure entries and
// the read-flag report. Pure functions; no I/O, no state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "imap/operations.h"
#include "imap/records.h"

namespace vb {

using SummaryMap = std::map<std::uint32_t, MessageSummary>;

// The summaries whose uid was asked for, keyed by uid; when the server
// answered twice for one uid, the later answer wins.
SummaryMap summary_map(const std::vector<std::uint32_t>& uids,
                       std::vector<MessageSummary> summaries);

// The uids that have (or lack) a summary, in the given order.
std::vector<std::uint32_t> uids_with_summary(const std::vector<std::uint32_t>& uids,
                                             const SummaryMap& map);
std::vector<std::uint32_t> uids_without_summary(const std::vector<std::uint32_t>& uids,
                                                const SummaryMap& map);

// {date, from, subject, uid}, absent values as null.
Json summary_json(const MessageSummary& summary);

// {reason, uid}.
Json failure_entry(std::uint32_t uid, std::string reason);

std::string not_found_reason(const std::string& folder);

// Why a uid is still in the source after `method`.
std::string still_reason(const std::string& method, const std::string& from, const std::string& to);

Json dry_run_result(const std::string& account, const std::string& from, const std::string& to,
                    const std::vector<std::uint32_t>& uids, const SummaryMap& map);

Json move_result(const std::string& account, const std::string& from, const std::string& to,
                 const MoveOutcome& outcome, const SummaryMap& map);

Json mark_read_result(const std::string& account, const std::string& folder, bool seen,
                      const std::vector<std::uint32_t>& updated,
                      const std::vector<std::uint32_t>& missing);

}  // namespace vb
