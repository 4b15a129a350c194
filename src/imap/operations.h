// The IMAP session operations: every command the system sends, each run on
// a logged-in ImapSession for exclusive use (through run_on_session in
// pool.h). Failures are BridgeError values of kind imap with the fixed causes
// ("select {folder}: {cause}", "uid_fetch: {cause}", ...). A command that
// changes the mailbox (MOVE, COPY, STORE, EXPUNGE, APPEND) and the reading of
// its answer run uninterrupted: the caller's cancellation never cuts them. The operations
// that change mailboxes (move, append) note their progress, so that when the
// connection fails under them a second operation can look at the server and
// finish only what is missing (settle_move, settle_append).
// Coroutine parameters are taken by value so they outlive the caller's frame.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "imap/records.h"

namespace vb {

class ImapSession;
class MessageFeed;

enum class FlagChange { Add, Remove, Replace };

// Every input uid is in exactly one of moved, missing, still and unknown.
struct MoveOutcome {
  std::string method;  // "MOVE", "COPY+UID EXPUNGE", "COPY", or "" when nothing was sent
  std::vector<std::uint32_t> moved;
  std::vector<std::uint32_t> missing;
  std::vector<std::uint32_t> still;
  // Uids whose fate could not be told, each with a reason starting
  // "outcome unknown: ".
  std::vector<std::pair<std::uint32_t, std::string>> unknown;
};

// Where a folder's next message will land (STATUS UIDVALIDITY and UIDNEXT).
struct FolderMark {
  std::uint32_t uidvalidity = 0;
  std::uint32_t uidnext = 0;
};

// How far move_uids got; reset when it starts.
struct MoveProgress {
  bool move = false;     // the server offers MOVE
  bool uidplus = false;  // the server offers UIDPLUS
  std::vector<std::uint32_t> existing;
  std::vector<std::uint32_t> missing;
  std::optional<FolderMark> mark;  // the destination's, taken before the transfer
  bool transferred = false;      // the MOVE or COPY was answered OK
  bool changed = false;          // a command that may change mailboxes was sent
  bool connection_lost = false;  // it failed with the connection unusable
};

// How far append_message got; reset when it starts.
struct AppendProgress {
  std::optional<FolderMark> mark;  // the folder's, taken before the APPEND
  bool sent = false;               // the message bytes were sent
  bool connection_lost = false;    // it failed with the connection unusable
};

enum class AppendSettled { Found, Appended, NotStored };

// The move method a server's capabilities lead to: "MOVE",
// "COPY+UID EXPUNGE" (UIDPLUS) or "COPY".
std::string move_method(bool move, bool uidplus);

template <class T>
using Task = boost::asio::awaitable<T>;

// One page of a listing and how many messages the whole listing has.
struct SummaryPage {
  std::vector<MessageSummary> summaries;
  std::uint32_t total = 0;
};

Task<Result<std::vector<FolderInfo>>> list_mailboxes(ImapSession& session);
// SELECT "{folder}", or NOOP when the session still has it selected
// read-write; fails with "select {folder}: {cause}" (or "noop: {cause}").
Task<Status> select_folder(ImapSession& session, std::string folder);
Task<Result<std::vector<MessageSummary>>> fetch_newest(ImapSession& session, std::string folder,
                                                       std::uint32_t limit);
Task<Result<std::vector<MessageSummary>>> fetch_unread(ImapSession& session, std::string folder,
                                                       std::uint32_t limit);
// fetch_newest and fetch_unread after skipping the `offset` newest.
Task<Result<SummaryPage>> fetch_newest_page(ImapSession& session, std::string folder,
                                            std::uint32_t offset, std::uint32_t limit);
Task<Result<SummaryPage>> fetch_unread_page(ImapSession& session, std::string folder,
                                            std::uint32_t offset, std::uint32_t limit);
// UID FETCH of the summaries on the folder already selected (no SELECT).
Task<Result<std::vector<MessageSummary>>> fetch_selected_summaries(
    ImapSession& session, std::vector<std::uint32_t> uids);
Task<Result<std::vector<MessageSummary>>> fetch_summaries(ImapSession& session, std::string folder,
                                                          std::vector<std::uint32_t> uids);
// Where fetch_message may stream the message as it arrives: told the size
// the server announces, it answers the feed to write the bytes to, or
// nullptr to have them collected and returned.
using BodyFeed = std::function<MessageFeed*(std::uint64_t size)>;

// The raw bytes of one message, fetched with BODY.PEEK[]; `progress`, when
// set, hears the bytes received while the message arrives (no total). When
// `feed` gave a feed, the bytes went there and the string returned is
// empty.
Task<Result<std::string>> fetch_message(ImapSession& session, std::string folder,
                                        std::uint32_t uid, UnitProgress progress = {},
                                        BodyFeed feed = {});
Task<Status> store_flags(ImapSession& session, std::string folder, std::vector<std::uint32_t> uids,
                         std::vector<std::string> flags, FlagChange change);
// On the folder already selected: the given uids that exist, in given order.
Task<Result<std::vector<std::uint32_t>>> existing_uids(ImapSession& session,
                                                       std::vector<std::uint32_t> uids);
Task<Result<MoveOutcome>> move_uids(ImapSession& session, std::string from, std::string to,
                                    std::vector<std::uint32_t> uids,
                                    std::shared_ptr<MoveProgress> progress = {});
// After move_uids lost its connection with `progress` (changed and
// connection_lost): looks at the destination (the arrivals since the mark,
// matched to `identities`, the source summaries) and at the source, finishes
// what is missing, and reports every uid. `cause` is the failure's text,
// quoted in the unknown reasons.
Task<Result<MoveOutcome>> settle_move(ImapSession& session, std::string from, std::string to,
                                      MoveProgress progress,
                                      std::map<std::uint32_t, MessageSummary> identities,
                                      std::string cause);
// With a progress, takes the folder's mark first (a refused STATUS leaves
// no mark and is not a failure).
Task<Status> append_message(ImapSession& session, std::string folder, std::string message,
                            std::vector<std::string> flags,
                            std::shared_ptr<AppendProgress> progress = {});
// After append_message lost its connection once the message was sent:
// looks among the folder's arrivals since `mark` for the message and
// appends it again only when it is not there.
Task<Result<AppendSettled>> settle_append(ImapSession& session, std::string folder,
                                          std::string message, std::vector<std::string> flags,
                                          FolderMark mark);

}  // namespace vb
