/*
 * Builds a conversation by widening a set of message ids. The ids of the message asked about are
 * searched for in its folder and in the Sent folder, the hits become candidates, and candidates
 * tied to a known id become members whose own ids feed the next round. get_thread drives the
 * rounds, search_round runs the searches, and a Gathering holds the state between them for the
 * length of one call. The rounds end when no new id turns up or after kMaxRounds.
 */
#include "actions/thread.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "actions/conversation_rules.h"
#include "imap/conversation_ops.h"
#include "imap/conversation_syntax.h"
#include "imap/folders.h"
#include "imap/pool.h"
#include "imap/settings.h"
#include "smtp/message_id.h"
#include "store/accounts.h"
#include "store/credentials.h"

namespace vb {
namespace {

// Searches widen the id set at most this often (a reply to a reply that
// lost its References is found in the next round), and a conversation
// lists at most this many messages.
constexpr int kMaxRounds = 4;
// Compared with Gathering::size(), which counts candidates, so hits that never become members use
// up room too.
constexpr std::size_t kMaxMessages = 200;
// Ids per UID SEARCH (three HEADER keys each).
constexpr std::size_t kIdsPerSearch = 10;

constexpr std::string_view kSentNames[] = {"sent", "sent items", "sent messages"};

// SELECT, UID SEARCH, then the summaries of the uids not yet known.
Task<Result<std::vector<MessageSummary>>> search_new(ImapSession& session, std::string folder,
                                                     std::string key,
                                                     std::set<std::uint32_t> known,
                                                     std::size_t room) {
  auto found = co_await search_uids(session, folder, std::move(key));
  if (!found) co_return Err(found.error());
  std::vector<std::uint32_t> fresh;
  for (std::uint32_t uid : found.value()) {
    // Uids already held are dropped before the fetch, so summaries are asked for new messages
    // only. With 195 candidates gathered, room is 5 and a sixth new uid is left out.
    if (!known.count(uid) && fresh.size() < room) fresh.push_back(uid);
  }
  if (fresh.empty()) co_return std::vector<MessageSummary>{};
  co_return co_await fetch_summaries(session, std::move(folder), std::move(fresh));
}

// The conversation gathered so far, and the ids still to search for.
class Gathering {
 public:
  // A position in this list is the folder half of the keys below, so the list must not change once
  // messages are added.
  explicit Gathering(std::vector<std::string> folders) : folders_(std::move(folders)) {}

  const std::vector<std::string>& folders() const { return folders_; }
  // Leaves the queue empty, so ids learned later in the round wait for the next one.
  std::vector<std::string> take_pending() { return std::exchange(pending_, {}); }
  std::size_t size() const { return candidates_.size(); }

  // Uids are unique only within a folder, hence the filter: uid 7 in folder 0 must not hide uid 7
  // in folder 1.
  std::set<std::uint32_t> known(std::size_t folder) const {
    std::set<std::uint32_t> out;
    for (const auto& [key, summary] : candidates_) {
      if (key.first == folder) out.insert(key.second);
    }
    return out;
  }

  void add(std::size_t folder, MessageSummary summary) {
    // std::move is only a cast, so the uid is copied into the key before emplace moves the
    // summary. For a key already present the first summary stays.
    candidates_.emplace(std::make_pair(folder, summary.uid), std::move(summary));
  }

  // The message asked about: a member whatever ids it has.
  void add_member(std::size_t folder, const MessageSummary& summary) {
    candidates_.emplace(std::make_pair(folder, summary.uid), summary);
    members_.insert({folder, summary.uid});
    // These ids start the first round. If none is usable, nothing is pending and the conversation
    // is this message alone.
    learn(summary);
  }

  bool has_pending() const { return !pending_.empty(); }

  // Takes in every candidate that follows (or is) a known message, until
  // nothing more joins; their ids become the next searches.
  void settle() {
    // One pass is not enough, because a candidate can join through an id learned from a later one.
    // If uid 8 follows a known message and uid 3 follows uid 8, the first pass takes uid 8 and the
    // second uid 3.
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [key, summary] : candidates_) {
        if (members_.count(key) || !in_conversation(summary, ids_)) continue;
        // The loop changes members_ and ids_ but not candidates_, so the iteration stays valid.
        members_.insert(key);
        learn(summary);
        grew = true;
      }
    }
  }


  // Comes out by folder position, then uid; get_thread leaves the final order to order_thread.
  std::vector<ThreadEntry> entries() const {
    std::vector<ThreadEntry> out;
    for (const auto& [key, summary] : candidates_) {
      if (members_.count(key)) out.push_back({folders_[key.first], summary});
    }
    return out;
  }

 private:
  void learn(const MessageSummary& summary) {
    learn_id(summary.message_id);
    for (const auto& id : summary.references) learn_id(id);
  }

  void learn_id(const std::string& id) {
    // The insert lets an id become pending once per gathering, so messages that name each other
    // are not searched for again and again. An id refused here also stays out of ids_, so it ties
    // no messages together.
    if (id.empty() || !is_header_safe_id(id) || !ids_.insert(id).second) return;
    pending_.push_back(id);
  }

  std::vector<std::string> folders_;
  std::map<std::pair<std::size_t, std::uint32_t>, MessageSummary> candidates_;
  // Keys into candidates_; a candidate without an entry here was found by a search but not
  // accepted by settle().
  std::set<std::pair<std::size_t, std::uint32_t>> members_;
  std::set<std::string> ids_;
  std::vector<std::string> pending_;
};

// The Sent folder by its attribute, the recorded path or a usual name.
Task<Result<std::optional<std::string>, std::string>> sent_folder(BridgeContext& context,
                                                                  const Account& account,
                                                                  const ImapSettings& settings) {
  SessionOperation<std::vector<FolderInfo>> list = [](ImapSession& session) {
    return list_mailboxes(session);
  };
  auto folders = co_await run_on_session(settings, std::move(list));
  if (!folders) co_return Err(folders.error().text());
  auto recorded = special_use_folder(context.store, account.id, "sent");
  // No match is not an error: get_thread then searches the message's own folder only.
  co_return find_special_folder(folders.value(), "Sent", recorded, kSentNames);
}

// One round: every pending id searched in every folder.
Task<Result<void, std::string>> search_round(const ImapSettings& settings, Gathering& gathering) {
  // Taken once, before the folder loop, so that each folder is searched for the same ids.
  const std::vector<std::string> ids = gathering.take_pending();
  for (std::size_t f = 0; f < gathering.folders().size(); ++f) {
    // 23 ids give chunks of 10, 10 and 3; the std::min below keeps the last one inside the vector.
    for (std::size_t i = 0; i < ids.size(); i += kIdsPerSearch) {
      std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(i),
                                     ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + kIdsPerSearch)));
      auto key = imap::thread_search_key(chunk);
      // Once the cap is reached the remaining searches are skipped without an error. The check
      // also keeps the unsigned subtraction for room from wrapping, so room is at least 1.
      if (!key || gathering.size() >= kMaxMessages) continue;
      const std::string folder = gathering.folders()[f];
      const std::set<std::uint32_t> known = gathering.known(f);
      const std::size_t room = kMaxMessages - gathering.size();
      SessionOperation<std::vector<MessageSummary>> search =
          [folder, k = *key, known, room](ImapSession& session) {
            return search_new(session, folder, k, known, room);
          };
      auto found = co_await run_on_session(settings, std::move(search));
      if (!found) co_return Err(found.error().text());
      for (auto& summary : found.value()) gathering.add(f, std::move(summary));
    }
  }
  // Settling waits for both folders, so a message in one can join through an id found in the
  // other.
  gathering.settle();
  co_return Result<void, std::string>{};
}

}  // namespace

// The strings are taken by value because the coroutine suspends and may outlive the caller's
// temporaries; context is a reference and must outlive the task.
Task<OpResult> get_thread(BridgeContext& context, std::string account, std::string folder,
                          std::uint32_t uid) {
  auto selected = select_account(context.store, account);
  if (!selected) co_return Err(std::move(selected.error()));
  const AccountCredentials credentials = resolve_credentials(selected.value());
  auto settings = imap_settings_for(selected.value(), credentials, context.timeout);
  if (!settings) co_return Err(std::move(settings.error()));

  SessionOperation<std::vector<MessageSummary>> fetch = [folder, uid](ImapSession& session) {
    return fetch_summaries(session, folder, {uid});
  };
  auto seed = co_await run_on_session(settings.value(), std::move(fetch));
  if (!seed) co_return Err(seed.error().text());
  // Looks for the uid itself instead of taking the first summary, so an empty reply becomes an
  // error and not a bad seed.
  auto it = std::find_if(seed->begin(), seed->end(),
                         [uid](const MessageSummary& s) { return s.uid == uid; });
  if (it == seed->end()) {
    co_return Err("no message with uid " + std::to_string(uid) + " in " + folder);
  }
  auto sent = co_await sent_folder(context, selected.value(), settings.value());
  if (!sent) co_return Err(std::move(sent.error()));

  std::vector<std::string> folders{folder};
  // Listing the same folder twice would gather its messages under two keys and show them twice.
  // The message's own folder stays at index 0, which add_member relies on.
  if (sent.value() && *sent.value() != folder) folders.push_back(*sent.value());
  Gathering gathering(std::move(folders));
  gathering.add_member(0, *it);
  for (int round = 0; round < kMaxRounds && gathering.has_pending(); ++round) {
    auto searched = co_await search_round(settings.value(), gathering);
    if (!searched) co_return Err(std::move(searched.error()));
  }
  co_return thread_json(selected->email, folder, uid, order_thread(gathering.entries()));
}

}  // namespace vb
