// The steps the session operations share: one command run with its error
// context, SELECT and EXAMINE, the session's capabilities, reading summaries
// and uids out of replies, and the folder mark (UIDVALIDITY and UIDNEXT) by
// which a later look tells the messages that arrived since. Internal to the IMAP
// module. Coroutine parameters are taken by value.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "imap/operations.h"
#include "imap/session.h"

namespace vb::steps {

using Reply = ImapSession::Reply;

// The FETCH items of a message summary: UID, FLAGS, INTERNALDATE and only
// the header fields a summary is made of. Asking for those fields rather
// than the whole header block lets a server answer from its cache and sends
// a fraction of the bytes.
extern const char* const kSummaryItems;

// Runs one command; a failure's cause gets `context` in front.
Task<Result<Reply>> command(ImapSession& session, std::string text, std::string context);

// SELECT (read-write) or EXAMINE (read-only) of a folder; failures read
// "select {folder}: {cause}" and "examine {folder}: {cause}". select sends
// NOOP instead when the session still has the folder selected read-write
// (ImapSession::selection), and SELECT after all when that NOOP ended the
// selection; the message count is then in selected_count.
Task<Status> select(ImapSession& session, std::string folder);
Task<Result<Reply>> examine(ImapSession& session, std::string folder);

// The selected folder's message count (0 when none is selected).
std::uint32_t selected_count(const ImapSession& session);

std::vector<const imap::Response*> responses_named(const Reply& reply, std::string_view name);
// The summaries of the FETCH responses that carry a UID (and, with
// `with_header`, the header block); others are unsolicited updates.
Result<std::vector<MessageSummary>> summaries_from(const Reply& reply, bool with_header = true);
// Every uid of the untagged SEARCH responses.
std::set<std::uint32_t> searched_uids(const Reply& reply);
// The server's capabilities: asked with CAPABILITY once per session and
// then kept, since they do not change after login. Cause "capability: {cause}".
Task<Result<std::vector<std::string>>> capabilities(ImapSession& session);
bool has_capability(const std::vector<std::string>& capabilities, std::string_view capability);

Task<Result<std::vector<MessageSummary>>> fetch_items(ImapSession& session, std::string text,
                                                      std::string context,
                                                      bool with_header = true);

// STATUS "{folder}" (UIDNEXT UIDVALIDITY). Nothing when the server refuses
// or leaves a value out; an error only when the connection failed.
Task<Result<std::optional<FolderMark>>> folder_mark(ImapSession& session, std::string folder);

// EXAMINEs the folder and fetches the summaries of the messages that
// arrived since `mark`. Nothing when the folder's UIDVALIDITY changed (its
// uids no longer compare).
Task<Result<std::optional<std::vector<MessageSummary>>>> arrivals_since(ImapSession& session,
                                                                        std::string folder,
                                                                        FolderMark mark);

}  // namespace vb::steps
