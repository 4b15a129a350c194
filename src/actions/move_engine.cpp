#include "actions/move_engine.h"

#include <utility>

#include "actions/organise_results.h"
#include "imap/pool.h"

namespace vb {

Task<OpResult> move_engine(std::string account, ImapSettings settings, std::string from,
                           std::string to, std::vector<std::uint32_t> uids, bool dry_run) {
  SessionOperation<std::vector<MessageSummary>> fetch = [from, uids](ImapSession& session) {
    return fetch_summaries(session, from, uids);
  };
  auto summaries = co_await run_on_session(settings, std::move(fetch));
  if (!summaries) co_return Err(summaries.error().text());
  const SummaryMap map = summary_map(uids, std::move(summaries.value()));
  if (dry_run) co_return dry_run_result(account, from, to, uids, map);

  SessionOperation<MoveOutcome> move = [from, to, uids](ImapSession& session) {
    return move_uids(session, from, to, uids);
  };
  auto outcome = co_await run_on_session(settings, std::move(move));
  if (!outcome) co_return Err(outcome.error().text());
  co_return move_result(account, from, to, outcome.value(), map);
}

}  // namespace vb
