/*
 * Checks a search request, runs it on a mail session and returns one page of results.
 * search_messages turns the request into a SearchPlan, and run_plan carries that out: scope picks
 * the folders, search_folder collects each one's matching uids, page_matches picks the page from
 * them, and only then does fetch_page load summaries. A snapshot from an earlier page limits each
 * folder to the uids known then, which keeps offsets stable. The folder selected on the session is
 * shared state, so the steps for one folder must finish before the next is selected.
 */
#include "actions/search.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "actions/imap_target.h"
#include "actions/search_paging.h"
#include "actions/search_results.h"
#include "common/text.h"
#include "imap/folders.h"
#include "imap/pool.h"
#include "imap/search_session.h"
#include "imap/session.h"
#include "store/store.h"

namespace vb {
namespace {

constexpr const char* kNoCriteria =
    "at least one search criterion is required (from, to, cc, subject, body, text, since, "
    "before, seen, flagged, answered, larger, smaller)";

// What the session part of a search needs, fixed before it connects.
struct SearchPlan {
  std::optional<std::string> folder;         // the folder asked for; INBOX when absent
  bool all_folders = false;                  // every searchable folder instead
  std::optional<std::string> recorded_trash;  // the account's Trash as the client recorded it
  imap::SearchCriteria criteria;
  std::uint32_t offset = 0;
  std::uint32_t limit = kSearchDefaultLimit;
  std::optional<Snapshot> snapshot;
  // Folders searched so far and of how many; may be empty.
  std::function<void(std::uint64_t, std::uint64_t)> progress;
  std::function<bool()> cancelled;  // checked before each folder
};

// What a run on the session hands back. A refusal, a cancellation and a stale folder are ordinary
// outcomes here, not session errors, so search_messages can word them itself; when one of them is
// set, the page is empty.
struct SearchOutcome {
  std::vector<std::string> folders;  // searched, in order
  std::optional<std::string> refusal;  // the named folder does not exist
  std::vector<FoundMessage> page;
  std::size_t total = 0;
  bool by_date = false;
  Snapshot snapshot;
  std::optional<std::string> stale_folder;  // its UIDVALIDITY changed since the snapshot
  bool cancelled = false;
};

// One folder's matches, newest first, and its snapshot entry.
struct FolderMatches {
  std::vector<std::uint32_t> uids;
  SnapshotEntry entry;
  bool stale = false;
};

// Looks at the whole list, because matches sorted by the server need not be in uid order. An empty
// list gives 0.
std::uint32_t highest(const std::vector<std::uint32_t>& uids) {
  return uids.empty() ? 0 : *std::max_element(uids.begin(), uids.end());
}

// Selects the folder, holds it against its snapshot entry if there is one, and searches it. The
// folder stays selected afterwards, which dated_heads relies on.
Task<Result<FolderMatches>> search_folder(ImapSession& session, const SearchPlan& plan,
                                          const std::string& folder,
                                          const imap::SearchAbilities& abilities) {
  auto selected = co_await select_folder_state(session, folder);
  if (!selected) co_return Err(selected.error());
  FolderMatches out;
  const SnapshotEntry* entry = plan.snapshot ? snapshot_entry(*plan.snapshot, folder) : nullptr;
  // Treated as having no matches, since counting its messages would shift the offsets of later
  // pages.
  if (plan.snapshot && !entry) co_return out;  // the folder came after the first page
  // A new UIDVALIDITY means old uids may now name other messages, so the recorded max_uid can no
  // longer serve as a bound.
  if (entry && entry->uid_validity != selected->uid_validity) {
    out.stale = true;
    co_return out;
  }
  std::optional<std::uint32_t> bound;
  if (entry) bound = entry->max_uid;
  // Without a snapshot value_or(1) lets the search through. A recorded bound of 0 means the folder
  // had no messages on the first page, so there is nothing to ask for even if some have arrived
  // since.
  if (selected->exists > 0 && bound.value_or(1) > 0) {
    auto command = imap::search_command(plan.criteria, bound, abilities);
    if (!command) co_return Err(imap_error(command.error()));
    auto answer = co_await run_search(session, std::move(command).value(),
                                      imap::non_ascii_criteria(plan.criteria));
    if (!answer) co_return Err(answer.error());
    out.uids = std::move(answer->uids);
    // Sorting through reverse iterators gives descending uids: 3, 9, 5 becomes 9, 5, 3. When the
    // server can sort, its order is kept.
    if (!abilities.sort) std::sort(out.uids.rbegin(), out.uids.rend());
  }
  // UIDNEXT is the next uid to be given out, so 101 means uids up to 100 may exist. If it is 0,
  // only the matches tell. Taking the larger of the two also covers a message that arrived between
  // the select and the search: a match with uid 101 raises the bound to 101.
  const std::uint32_t known = selected->uid_next > 0 ? selected->uid_next - 1 : 0;
  out.entry = entry ? *entry
                    : SnapshotEntry{folder, selected->uid_validity,
                                    std::max(known, highest(out.uids))};
  co_return out;
}

// The first `count` uids of a folder's matches with their dates, for merging.
Task<Result<std::vector<Match>>> dated_heads(ImapSession& session, std::size_t folder,
                                             const std::vector<std::uint32_t>& uids,
                                             std::size_t count) {
  std::vector<std::uint32_t> head(uids.begin(),
                                  uids.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(count, uids.size())));
  auto dates = co_await fetch_dates(session, head);
  if (!dates) co_return Err(dates.error());
  // The dates are looked up by uid, so the order of the head survives whatever order the answer
  // has. A uid missing from the answer stays in the list without a date, which puts it after dated
  // matches in the merge.
  std::map<std::uint32_t, std::optional<std::int64_t>> by_uid;
  for (const DatedUid& d : *dates) by_uid[d.uid] = d.date;
  std::vector<Match> out;
  for (std::uint32_t uid : head) {
    auto it = by_uid.find(uid);
    out.push_back(Match{folder, uid, it == by_uid.end() ? std::nullopt : it->second});
  }
  co_return out;
}

// Fetches the page's summaries folder by folder and keeps the page's order;
// a message expunged meanwhile is left out.
Task<Result<std::vector<FoundMessage>>> fetch_page(ImapSession& session,
                                                   const std::vector<std::string>& folders,
                                                   const std::vector<Match>& page,
                                                   std::string selected) {
  // Keyed by folder and uid together, since the same uid can occur in several folders.
  std::map<std::pair<std::size_t, std::uint32_t>, MessageSummary> found;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    std::vector<std::uint32_t> uids;
    for (const Match& m : page) {
      if (m.folder == f) uids.push_back(m.uid);
    }
    if (uids.empty()) continue;
    // Selects only on a change of folder. `selected` must name what the session really has open,
    // or uids would be looked up in the wrong folder.
    if (folders[f] != selected) {
      auto reselected = co_await select_folder_state(session, folders[f]);
      if (!reselected) co_return Err(reselected.error());
      selected = folders[f];
    }
    auto summaries = co_await fetch_selected_summaries(session, uids);
    if (!summaries) co_return Err(summaries.error());
    for (MessageSummary& s : *summaries) {
      const std::uint32_t uid = s.uid;
      found.insert_or_assign({f, uid}, std::move(s));
    }
  }
  std::vector<FoundMessage> out;
  for (const Match& m : page) {
    auto it = found.find({m.folder, m.uid});
    if (it != found.end()) out.push_back(FoundMessage{folders[m.folder], it->second});
  }
  co_return out;
}

// The page's matches: a slice of the one folder with matches, or of the
// folders' lists merged by date.
std::vector<Match> page_matches(const std::vector<std::vector<Match>>& lists, const PageBounds& b) {
  // With matches in just one folder its own order is used unmerged, so missing dates do no harm
  // there.
  std::size_t with_matches = 0;
  const std::vector<Match>* only = nullptr;
  for (const auto& list : lists) {
    if (list.empty()) continue;
    ++with_matches;
    only = &list;
  }
  if (with_matches == 0) return {};
  std::vector<Match> merged;
  // Merging stops at the page's end. For offset 20, limit 20 and 50 matches that is 40 merged
  // matches, of which positions 20 to 39 are returned.
  if (with_matches > 1) merged = merge_by_date(lists, b.end);
  const std::vector<Match>& ordered = with_matches > 1 ? merged : *only;
  if (b.begin >= ordered.size()) return {};
  const auto end = static_cast<std::ptrdiff_t>(std::min(b.end, ordered.size()));
  return {ordered.begin() + static_cast<std::ptrdiff_t>(b.begin), ordered.begin() + end};
}

// The folders to search: the named one resolved against the server's list,
// or every searchable folder. A folder the session still has selected under
// exactly the name asked for needs no list: an exact name resolves to itself.
Task<Result<SearchOutcome>> scope(ImapSession& session, const SearchPlan& plan) {
  SearchOutcome out;
  const std::string requested(trim(plan.folder.value_or("INBOX")));
  if (!plan.all_folders && session.has_selected(requested, false)) {
    out.folders.push_back(requested);
    co_return out;
  }
  auto folders = co_await list_mailboxes(session);
  if (!folders) co_return Err(folders.error());
  if (plan.all_folders) {
    out.folders = searchable_folders(*folders, find_trash(*folders, plan.recorded_trash));
    co_return out;
  }
  auto resolved = resolve_folder(*folders, requested);
  if (!resolved) {
    // Carried in the outcome, so that a wrong folder name is not taken for a failed session.
    out.refusal = std::move(resolved.error());
  } else {
    out.folders.push_back(std::move(resolved.value()));
  }
  co_return out;
}

// The plan is taken by value, so the coroutine owns it while suspended and the helpers can safely
// hold references to it.
Task<Result<SearchOutcome>> run_plan(ImapSession& session, SearchPlan plan) {
  auto scoped = co_await scope(session, plan);
  if (!scoped) co_return Err(scoped.error());
  SearchOutcome out = std::move(scoped).value();
  // Past this point there is at least one folder, which folders.back() below depends on.
  if (out.refusal || out.folders.empty()) co_return out;
  const std::vector<std::string>& folders = out.folders;
  auto abilities = co_await search_capabilities(session);
  if (!abilities) co_return Err(abilities.error());
  out.by_date = abilities->sort;
  const bool merging = folders.size() > 1;
  // Widened before adding, so a large 32-bit offset cannot wrap. No match beyond this position can
  // be on the page: with offset 40 and limit 20, each folder needs at most 60 dated matches.
  const std::size_t need = std::size_t{plan.offset} + plan.limit;
  std::vector<std::vector<Match>> lists(folders.size());
  for (std::size_t f = 0; f < folders.size(); ++f) {
    if (plan.cancelled()) {
      out.cancelled = true;
      co_return out;
    }
    auto matches = co_await search_folder(session, plan, folders[f], *abilities);
    if (!matches) co_return Err(matches.error());
    if (matches->stale) {
      out.stale_folder = folders[f];
      co_return out;
    }
    // A folder that came after the first page is kept out of the returned snapshot too; otherwise
    // the next page would start searching it.
    if (!plan.snapshot || snapshot_entry(*plan.snapshot, folders[f])) {
      out.snapshot.push_back(matches->entry);
    }
    // Counts the full match list, not just the dated heads, so the total is right even where the
    // dates stop short.
    out.total += matches->uids.size();
    // Dates are fetched as soon as several folders are searched, because it is not yet known
    // whether another one will match. A single folder needs none.
    if (merging && !matches->uids.empty()) {
      auto heads = co_await dated_heads(session, f, matches->uids, need);
      if (!heads) co_return Err(heads.error());
      lists[f] = std::move(heads).value();
    } else {
      for (std::uint32_t uid : matches->uids) lists[f].push_back(Match{f, uid, std::nullopt});
    }
    if (plan.progress) plan.progress(f + 1, folders.size());
  }
  const std::vector<Match> page =
      page_matches(lists, page_bounds(out.total, plan.offset, plan.limit));
  // The loop above selected the last folder most recently, so its summaries need no new select.
  auto fetched = co_await fetch_page(session, folders, page, folders.back());
  if (!fetched) co_return Err(fetched.error());
  out.page = std::move(fetched).value();
  co_return out;
}

// The request's checks that need no connection, in order.
Result<std::optional<Snapshot>, std::string> check_request(const SearchRequest& request) {
  if (request.criteria.empty()) return Err(std::string(kNoCriteria));
  auto checked = imap::check_criteria(request.criteria);
  if (!checked) return Err(checked.error());
  if (request.all_folders && request.folder) {
    return Err(std::string("search one folder or all folders, not both"));
  }
  if (!request.snapshot) return std::optional<Snapshot>{};
  auto snapshot = parse_snapshot(*request.snapshot);
  if (!snapshot) return Err(std::move(snapshot.error()));
  return std::optional<Snapshot>(std::move(snapshot.value()));
}

// Reports the folders searched so far, never fewer than already reported
// (a retried search starts its count again).
std::function<void(std::uint64_t, std::uint64_t)> folder_progress(const BridgeContext& context) {
  auto report = progress_callback(context, "folders searched");
  if (!report) return {};
  // Copies of the callback share one counter through the pointer. If a first attempt reported 3
  // folders and the search is retried, the counts 1 to 3 are swallowed and the next report is 4.
  return [report, reported = std::make_shared<std::uint64_t>(0)](std::uint64_t done,
                                                                   std::uint64_t folders) {
    if (done <= *reported) return;
    *reported = done;
    report(done, folders);
  };
}

}  // namespace

Task<OpResult> search_messages(BridgeContext& context, SearchRequest request) {
  // Checked before the account is looked up, so a malformed request gets its own error first.
  auto snapshot = check_request(request);
  if (!snapshot) co_return Err(std::move(snapshot.error()));
  auto target = imap_target(context, request.account);
  if (!target) co_return Err(std::move(target.error()));

  SearchPlan plan;
  plan.folder = std::move(request.folder);
  plan.all_folders = request.all_folders;
  if (plan.all_folders) {
    plan.recorded_trash = special_use_folder(context.store, target->account.id, "trash");
    plan.progress = folder_progress(context);
  }
  plan.criteria = std::move(request.criteria);
  plan.offset = request.offset;
  // A limit of 0 becomes 1 and one of 500 becomes 200.
  plan.limit = std::clamp<std::uint32_t>(request.limit, 1, kSearchMaxLimit);
  plan.snapshot = std::move(snapshot.value());
  plan.cancelled = [&context] { return call_cancelled(context); };
  // Each run gets a fresh copy of the plan, so a retry starts from the same state.
  SessionOperation<SearchOutcome> run = [plan](ImapSession& session) {
    return run_plan(session, plan);
  };
  auto outcome = co_await run_on_session(target->settings, std::move(run));
  if (!outcome) co_return Err(outcome.error().text());
  // Must come before the page is built: a refused search has no folder, and front() below needs
  // one.
  if (outcome->refusal) co_return Err(std::move(*outcome->refusal));
  if (outcome->cancelled) co_return Err(std::string(kCancelledText));
  if (outcome->stale_folder) {
    co_return Err("the snapshot no longer fits " + *outcome->stale_folder +
                  ": the server has renumbered its messages; search again from offset 0 "
                  "without a snapshot");
  }
  SearchPage page;
  page.account = target->account.email;
  page.offset = plan.offset;
  page.limit = plan.limit;
  if (plan.all_folders) {
    page.folders = outcome->folders;
  } else {
    page.folder = outcome->folders.front();
  }
  page.messages = std::move(outcome->page);
  page.total = outcome->total;
  page.by_date = outcome->by_date;
  page.snapshot = std::move(outcome->snapshot);
  co_return search_result_json(page);
}

}  // namespace vb
