#include "actions/move_engine.h"

#include <algorithm>
#include <utility>

#include "actions/organise_results.h"
#include "imap/pool.h"

namespace vb {
namespace {

void append(std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& more) {
  into.insert(into.end(), more.begin(), more.end());
}

void add_batch(MoveOutcome& total, const MoveOutcome& batch) {
  if (!batch.method.empty()) total.method = batch.method;
  append(total.moved, batch.moved);
  append(total.missing, batch.missing);
  append(total.still, batch.still);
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
    std::vector<std::uint32_t> batch(uids.begin() + done, uids.begin() + end);
    SessionOperation<MoveOutcome> move = [from, to, batch](ImapSession& session) {
      return move_uids(session, from, to, batch);
    };
    auto outcome = co_await run_on_session(settings, std::move(move));
    if (!outcome) {
      if (done == 0) co_return Err(outcome.error().text());
      failure = outcome.error().text();
      break;
    }
    add_batch(total, outcome.value());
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
