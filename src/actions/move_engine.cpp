#include "actions/move_engine.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "actions/organise_results.h"
#include "imap/pool.h"

namespace vb {
namespace {

void append(std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& more) {
  into.insert(into.end(), more.begin(), more.end());
}

void add_batch(MoveOutcome& total, MoveOutcome batch) {
  if (!batch.method.empty()) total.method = batch.method;
  append(total.moved, batch.moved);
  append(total.missing, batch.missing);
  append(total.still, batch.still);
  for (auto& entry : batch.unknown) total.unknown.push_back(std::move(entry));
}

// Every uid the transfer was sent for, as unknown: used when looking at
// the server after a lost connection failed too.
MoveOutcome all_unknown(const MoveProgress& progress, const std::string& why) {
  MoveOutcome outcome;
  outcome.method = move_method(progress.move, progress.uidplus);
  outcome.missing = progress.missing;
  for (std::uint32_t uid : progress.existing) outcome.unknown.emplace_back(uid, why);
  return outcome;
}

// The connection failed while the move was changing mailboxes: look at
// both folders on a new connection, finish what is missing, and report
// each uid as it ended.
Task<MoveOutcome> settle(const ImapSettings& settings, std::string from, std::string to,
                         MoveProgress progress, const SummaryMap& map, std::string cause) {
  SessionOperation<MoveOutcome> look = [from, to, progress, map, cause](ImapSession& session) {
    return settle_move(session, from, to, progress, map, cause);
  };
  auto settled = co_await run_on_session(settings, std::move(look));
  if (settled) co_return std::move(settled.value());
  co_return all_unknown(progress, "outcome unknown: the connection failed during the move (" +
                                      cause + "), and looking again failed (" +
                                      settled.error().text() + ")");
}

// Moves one batch; a connection lost after the batch began changing
// mailboxes is settled by looking again, so the batch always has an outcome
// unless it failed before anything changed.
Task<Result<MoveOutcome>> move_batch(const ImapSettings& settings, const std::string& from,
                                     const std::string& to, std::vector<std::uint32_t> batch,
                                     const SummaryMap& map) {
  auto progress = std::make_shared<MoveProgress>();
  SessionOperation<MoveOutcome> move = [from, to, batch, progress](ImapSession& session) {
    return move_uids(session, from, to, batch, progress);
  };
  auto outcome = co_await run_on_session(settings, std::move(move));
  if (outcome) co_return std::move(outcome.value());
  // A refusal, or a failure before anything changed, leaves nothing to find out.
  if (!progress->changed || !progress->connection_lost) co_return Err(outcome.error());
  co_return co_await settle(settings, from, to, *progress, map, outcome.error().text());
}

}  // namespace

Task<OpResult> move_engine(const BridgeContext& context, std::string account,
                           ImapSettings settings, std::string from, std::string to,
                           std::vector<std::uint32_t> uids, bool dry_run) {
  SessionOperation<std::vector<MessageSummary>> fetch = [from, uids](ImapSession& session) {
    return fetch_summaries(session, from, uids);
  };
  auto summaries = co_await run_on_session(settings, std::move(fetch));
  if (!summaries) co_return Err(summaries.error().text());
  const SummaryMap map = summary_map(uids, std::move(summaries.value()));
  if (dry_run) co_return dry_run_result(account, from, to, uids, map);

  MoveOutcome total;
  std::size_t done = 0;
  std::string failure;
  while (done < uids.size()) {
    if (call_cancelled(context)) co_return Err(std::string(kCancelledText));
    const std::size_t end = std::min(uids.size(), done + kMoveBatch);
    auto outcome = co_await move_batch(
        settings, from, to, std::vector<std::uint32_t>(uids.begin() + done, uids.begin() + end),
        map);
    if (!outcome) {
      if (done == 0) co_return Err(outcome.error().text());
      failure = outcome.error().text();
      break;
    }
    add_batch(total, std::move(outcome.value()));
    done = end;
    report_progress(context, static_cast<double>(done), static_cast<double>(uids.size()),
                    "messages moved");
  }
  Json result = move_result(account, from, to, total, map);
  for (std::size_t i = done; i < uids.size(); ++i) {
    result["failed"].push_back(failure_entry(uids[i], failure));
  }
  co_return result;
}

}  // namespace vb
