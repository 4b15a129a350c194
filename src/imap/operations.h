// The IMAP session operations: every command the system sends, each run on
// a logged-in ImapSession for exclusive use (through run_on_session in
// pool.h). Failures are BridgeError values of kind imap with the fixed causes
// ("select {folder}: {cause}", "uid_fetch: {cause}", ...). A command that
// changes the mailbox (MOVE, COPY, STORE, EXPUNGE, APPEND) and the reading of
// its answer run uninterrupted: the caller's cancellation never cuts them.
// Coroutine parameters are taken by value so they outlive the caller's frame.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "imap/records.h"

namespace vb {

class ImapSession;

enum class FlagChange { Add, Remove, Replace };

struct MoveOutcome {
  std::string method;  // "MOVE", "COPY+UID EXPUNGE", "COPY", or "" when nothing was sent
  std::vector<std::uint32_t> moved;
  std::vector<std::uint32_t> missing;
  std::vector<std::uint32_t> still;
};

template <class T>
using Task = boost::asio::awaitable<T>;

// One page of a listing and how many messages the whole listing has.
struct SummaryPage {
  std::vector<MessageSummary> summaries;
  std::uint32_t total = 0;
};

Task<Result<std::vector<FolderInfo>>> list_mailboxes(ImapSession& session);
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
// The raw bytes of one message, fetched with BODY.PEEK[]; `progress`, when
// set, hears the bytes received while the message arrives (no total).
Task<Result<std::string>> fetch_message(ImapSession& session, std::string folder,
                                        std::uint32_t uid, UnitProgress progress = {});
Task<Status> store_flags(ImapSession& session, std::string folder, std::vector<std::uint32_t> uids,
                         std::vector<std::string> flags, FlagChange change);
// On the folder already selected: the given uids that exist, in given order.
Task<Result<std::vector<std::uint32_t>>> existing_uids(ImapSession& session,
                                                       std::vector<std::uint32_t> uids);
Task<Result<MoveOutcome>> move_uids(ImapSession& session, std::string from, std::string to,
                                    std::vector<std::uint32_t> uids);
Task<Status> append_message(ImapSession& session, std::string folder, std::string message,
                            std::vector<std::string> flags);

}  // namespace vb
