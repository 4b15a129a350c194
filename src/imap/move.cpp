// move_uids and settle_move: the session side of the move engine.
#include <algorithm>

#include "common/text.h"
#include "common/uninterrupted.h"
#include "imap/operation_steps.h"
#include "imap/operations.h"
#include "imap/protocol.h"
#include "imap/session.h"
#include "imap/settle.h"

namespace vb {

using steps::command;
using steps::Reply;

namespace {

bool contains_uid(const std::vector<std::uint32_t>& uids, std::uint32_t uid) {
  return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

// Drops the reply and keeps only success or the error, for commands whose untagged responses do
// not matter to the move.
Task<Status> run_step(ImapSession& session, std::string text, std::string context) {
  Result<Reply> r = co_await command(session, std::move(text), std::move(context));
  if (!r.ok()) co_return Err(r.error());
  co_return Status{};
}

// Adds the flag and leaves the messages' other flags alone. This is no coroutine: the command text
// is built before it returns, so `uids` need not outlive the call.
Task<Status> flag_deleted(ImapSession& session, const std::vector<std::uint32_t>& uids) {
  return run_step(session, "UID STORE " + imap::uid_set(uids) + " +FLAGS (\\Deleted)",
                  "uid_store");
}

// Needs UIDPLUS on the server. It removes those of `uids` that carry \Deleted, so flag_deleted has
// to come first, and other deleted messages of the folder are untouched.
Task<Status> expunge(ImapSession& session, const std::vector<std::uint32_t>& uids) {
  return run_step(session, "UID EXPUNGE " + imap::uid_set(uids), "uid_expunge");
}

// Moves `uids` (known to be in the selected folder) to `to`; returns the
// method used. `transferred` is set once the MOVE or COPY is answered OK.
Task<Result<std::string>> transfer(ImapSession& session, std::vector<std::uint32_t> uids,
                                   std::string quoted_to, bool move, bool uidplus,
                                   bool& transferred) {
  const std::string set = imap::uid_set(uids);
  if (move) {
    Status moved = co_await run_step(session, "UID MOVE " + set + " " + quoted_to, "uid_move");
    if (!moved.ok()) co_return Err(moved.error());
    // Set through the reference as soon as the server has answered, so the caller still knows of
    // the transfer when a later step fails.
    transferred = true;
    co_return move_method(true, uidplus);
  }
  // The copy has to succeed before the originals are flagged or removed; in any other order a
  // refused COPY could cost messages.
  Status copied = co_await run_step(session, "UID COPY " + set + " " + quoted_to, "uid_copy");
  if (!copied.ok()) co_return Err(copied.error());
  transferred = true;
  Status flagged = co_await flag_deleted(session, uids);
  if (!flagged.ok()) co_return Err(flagged.error());
  // Without UIDPLUS the only way to remove the originals would also remove
  // every other \Deleted message of the folder, so they are left in place.
  if (!uidplus) co_return move_method(false, false);
  Status expunged = co_await expunge(session, uids);
  if (!expunged.ok()) co_return Err(expunged.error());
  co_return move_method(false, true);
}

// The steps of move_uids, noting progress as they go.
Task<Result<MoveOutcome>> move_steps(ImapSession& session, std::string from, std::string to,
                                     std::vector<std::uint32_t> uids, MoveProgress& progress) {
  // Quoted here but checked further down, once it is known that there is something to move: with
  // no existing uid, a destination name that cannot be quoted is not an error.
  Result<std::string> quoted_to = imap::quote_string(to);
  Result<std::vector<std::string>> caps = co_await steps::capabilities(session);
  if (!caps.ok()) co_return Err(caps.error());
  // Facts go into `progress` as soon as they are known, because after a failure it is what the
  // caller has left to settle the move with.
  progress.move = steps::has_capability(*caps, "MOVE");
  progress.uidplus = steps::has_capability(*caps, "UIDPLUS");
  Status selected = co_await steps::select(session, from);
  if (!selected.ok()) co_return Err(selected.error());
  Result<std::vector<std::uint32_t>> existing = co_await existing_uids(session, uids);
  if (!existing.ok()) co_return Err(existing.error());
  progress.existing = *existing;
  for (std::uint32_t uid : uids) {
    if (!contains_uid(*existing, uid)) progress.missing.push_back(uid);
  }
  MoveOutcome outcome;
  outcome.missing = progress.missing;
  // Nothing to move is a success with an empty method; the outcome then lists just the missing
  // uids.
  if (existing->empty()) co_return outcome;
  if (!quoted_to.ok()) {
    co_return Err(quoted_to.error().with_context(progress.move ? "uid_move" : "uid_copy"));
  }
  // Taken before anything changes, so that a later look can tell which
  // messages in the destination arrived from this transfer.
  Result<std::optional<FolderMark>> mark = co_await steps::folder_mark(session, to);
  if (!mark.ok()) co_return Err(mark.error());
  // The mark may be empty when the server gave no usable STATUS. The move goes ahead, but
  // settle_move then has no arrivals to compare with.
  progress.mark = *mark;
  // The wrapper gets the whole transfer as one task, so it covers the sequence of COPY, STORE and
  // EXPUNGE and not just a single command.
  Result<std::string> method = co_await uninterrupted(transfer(
      session, *existing, *quoted_to, progress.move, progress.uidplus, progress.transferred));
  if (!method.ok()) co_return Err(method.error());
  outcome.method = std::move(method).value();
  // The source folder is asked again instead of inferring the result from the method. After a
  // plain COPY of 4 and 7 both are still found, so both go to `still` and `moved` stays empty.
  Result<std::vector<std::uint32_t>> after = co_await existing_uids(session, *existing);
  if (!after.ok()) co_return Err(after.error());
  for (std::uint32_t uid : *existing) {
    (contains_uid(*after, uid) ? outcome.still : outcome.moved).push_back(uid);
  }
  co_return outcome;
}

// The given uids still in the selected folder, with their \Deleted flag.
Task<Result<std::map<std::uint32_t, SourceState>>> source_states(
    ImapSession& session, std::vector<std::uint32_t> uids) {
  // The request has no header item, so with_header must be false; otherwise summaries_from would
  // drop these responses as unsolicited updates.
  Result<std::vector<MessageSummary>> fetched = co_await steps::fetch_items(
      session, "UID FETCH " + imap::uid_set(uids) + " (UID FLAGS)", "uid_fetch",
      /*with_header=*/false);
  if (!fetched.ok()) co_return Err(fetched.error());
  std::map<std::uint32_t, SourceState> states;
  for (const MessageSummary& s : *fetched) {
    // A server may report flag changes of other messages in the same reply. A uid that has left
    // the folder simply gets no entry.
    if (!contains_uid(uids, s.uid)) continue;
    const bool deleted = std::any_of(s.flags.begin(), s.flags.end(), [](const std::string& f) {
      return iequals_ascii(f, "\\Deleted");
    });
    states[s.uid] = SourceState{deleted};
  }
  co_return states;
}

// Carries out a settlement plan on the selected source folder.
Task<Status> finish(ImapSession& session, const SettlePlan& plan, const std::string& to,
                    const MoveProgress& progress) {
  // Repeats the transfer for these uids with the capabilities recorded by the first attempt, so
  // the same method is used.
  if (!plan.redo.empty()) {
    Result<std::string> quoted_to = imap::quote_string(to);
    if (!quoted_to.ok()) co_return Err(quoted_to.error());
    // Needed for the call alone: `progress` is read-only here, so this second transfer is not
    // noted in it.
    bool transferred = false;
    Result<std::string> redone = co_await uninterrupted(
        transfer(session, plan.redo, *quoted_to, progress.move, progress.uidplus, transferred));
    if (!redone.ok()) co_return Err(redone.error());
  }
  // Flagging comes before the expunge below, since UID EXPUNGE passes over messages without
  // \Deleted.
  if (!plan.flag.empty()) {
    Status flagged = co_await uninterrupted(flag_deleted(session, plan.flag));
    if (!flagged.ok()) co_return flagged;
  }
  if (!plan.expunge.empty()) co_return co_await uninterrupted(expunge(session, plan.expunge));
  co_return Status{};
}

}  // namespace

// A plain "COPY" means that the originals stay in the source folder, flagged \Deleted.
std::string move_method(bool move, bool uidplus) {
  return move ? "MOVE" : uidplus ? "COPY+UID EXPUNGE" : "COPY";
}

Task<Result<MoveOutcome>> move_uids(ImapSession& session, std::string from, std::string to,
                                    std::vector<std::uint32_t> uids,
                                    std::shared_ptr<MoveProgress> progress) {
  // The caller may pass null when it does not need the record. A record that is passed is reset,
  // so nothing from an earlier move leaks into this one.
  if (!progress) progress = std::make_shared<MoveProgress>();
  *progress = MoveProgress{};
  // The session's counter is compared before and after, which shows whether this call sent a
  // change even when it ends in an error.
  const std::uint64_t changes_before = session.changes_sent();
  Result<MoveOutcome> outcome =
      co_await move_steps(session, std::move(from), std::move(to), std::move(uids), *progress);
  progress->changed = session.changes_sent() != changes_before;
  if (!outcome.ok()) progress->connection_lost = session.broken();
  co_return outcome;
}

// Finishes a move whose outcome is in doubt, in four stages: collect what both folders show now,
// let plan_settlement decide, carry out the plan with finish, then look at the source folder once
// more. `cause` only explains the uids whose outcome stays unknown.
Task<Result<MoveOutcome>> settle_move(ImapSession& session, std::string from, std::string to,
                                      MoveProgress progress,
                                      std::map<std::uint32_t, MessageSummary> identities,
                                      std::string cause) {
  SettleFacts facts;
  facts.uids = progress.existing;
  facts.uidplus = progress.uidplus;
  facts.transferred = progress.transferred;
  for (std::uint32_t uid : progress.existing) {
    auto it = identities.find(uid);
    if (it != identities.end()) facts.identities.insert(*it);
  }
  // The destination is searched only when the MOVE or COPY was not seen to succeed, and only if a
  // mark was taken before it.
  if (!progress.transferred && progress.mark) {
    auto arrivals = co_await steps::arrivals_since(session, to, *progress.mark);
    if (!arrivals.ok()) co_return Err(arrivals.error());
    facts.arrivals = std::move(arrivals).value();
  }
  // Has to follow the look at the destination: arrivals_since leaves that folder examined, and the
  // uids below belong to the source folder.
  Status selected = co_await steps::select(session, from);
  if (!selected.ok()) co_return Err(selected.error());
  auto states = co_await source_states(session, progress.existing);
  if (!states.ok()) co_return Err(states.error());
  facts.source = std::move(states).value();

  const SettlePlan plan = plan_settlement(facts, from, to);
  Status finished = co_await finish(session, plan, to, progress);
  if (!finished.ok()) co_return Err(finished.error());
  Result<std::vector<std::uint32_t>> after = co_await existing_uids(session, progress.existing);
  if (!after.ok()) co_return Err(after.error());

  MoveOutcome outcome;
  // Named from the recorded capabilities, so it is set even when the plan left nothing to redo.
  outcome.method = move_method(progress.move, progress.uidplus);
  outcome.missing = progress.missing;
  for (const auto& [uid, why] : plan.unknown) {
    outcome.unknown.emplace_back(uid, "outcome unknown: " + why + " (" + cause + ")");
  }
  for (std::uint32_t uid : progress.existing) {
    const bool unknown = std::any_of(plan.unknown.begin(), plan.unknown.end(),
                                     [uid](const auto& entry) { return entry.first == uid; });
    // A uid with an unknown outcome is reported as such and does not also count as still there or
    // moved.
    if (unknown) continue;
    (contains_uid(*after, uid) ? outcome.still : outcome.moved).push_back(uid);
  }
  co_return outcome;
}

}  // namespace vb
