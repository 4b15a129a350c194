/*
 * Coroutines that carry out small IMAP jobs on a session the caller supplies. Each builds its
 * command text first, so a name that cannot be quoted fails before its command is sent, and then
 * awaits the reply. SELECT comes before UID STORE and UID SEARCH because both act on the selected
 * folder, and that folder stays selected on the session afterwards.
 */
#include "imap/conversation_ops.h"

#include <set>

#include "imap/conversation_syntax.h"
#include "imap/protocol.h"
#include "imap/session.h"

namespace vb {

using Reply = ImapSession::Reply;

namespace {

// Runs one command; a failure's cause gets `context` in front.
Task<Result<Reply>> run_command(ImapSession& session, std::string text, std::string context) {
  Result<Reply> reply = co_await session.run(std::move(text));
  if (!reply.ok()) co_return Err(reply.error().with_context(context));
  co_return reply;
}

Task<Result<Reply>> select_folder_reply(ImapSession& session, std::string folder) {
  const std::string context = "select " + folder;
  Result<std::string> name = imap::quote_string(folder);
  if (!name.ok()) co_return Err(name.error().with_context(context));
  co_return co_await run_command(session, "SELECT " + *name, context);
}

// The uids of the untagged SEARCH responses, ascending.
std::vector<std::uint32_t> found_uids(const Reply& reply) {
  // The set sorts the uids and drops repeats when the server spreads its answer over several
  // SEARCH responses.
  std::set<std::uint32_t> found;
  for (const imap::Response& r : reply.untagged) {
    if (r.name() != "SEARCH") continue;
    // Value 0 is the word SEARCH itself, so the uids start at 1.
    for (std::size_t i = 1; i < r.data.size(); ++i) {
      if (auto n = r.data[i].number()) found.insert(*n);
    }
  }
  return {found.begin(), found.end()};
}

}  // namespace

Task<Result<bool>> add_flag_if_permitted(ImapSession& session, std::string folder,
                                         std::uint32_t uid, std::string flag) {
  Result<Reply> selected = co_await select_folder_reply(session, folder);
  if (!selected.ok()) co_return Err(selected.error());
  // The untagged lines of the SELECT just made carry PERMANENTFLAGS, so no extra command is needed
  // to ask.
  if (!imap::permits_flag(selected->untagged, flag)) co_return false;
  Result<std::string> list = imap::flag_list({flag});
  if (!list.ok()) co_return Err(list.error().with_context("uid_store"));
  // IMAP ignores a uid that does not exist and still answers OK, so true means the command was
  // accepted, not that the message was there.
  Result<Reply> stored = co_await run_command(
      session, "UID STORE " + std::to_string(uid) + " +FLAGS " + *list, "uid_store");
  if (!stored.ok()) co_return Err(stored.error());
  co_return true;
}

Task<Result<std::optional<std::uint32_t>>> append_and_locate(ImapSession& session,
                                                             std::string folder,
                                                             std::string message,
                                                             std::vector<std::string> flags,
                                                             std::string message_id) {
  const std::string context = "append to " + folder;
  Result<std::string> name = imap::quote_string(folder);
  if (!name.ok()) co_return Err(name.error().with_context(context));
  Result<std::string> list = imap::flag_list(flags);
  if (!list.ok()) co_return Err(list.error().with_context(context));
  // The literal's byte count has to be taken before `message` is moved into the call below.
  std::string line = "APPEND " + *name + " " + *list + " {" + std::to_string(message.size()) + "}";
  Result<Reply> appended = co_await session.run_with_literal(std::move(line), std::move(message));
  if (!appended.ok()) co_return Err(appended.error().with_context(context));
  // With APPENDUID the job ends here, without a SELECT or a search.
  if (auto uid = imap::appended_uid(appended->tagged)) co_return uid;

  Result<std::string> quoted = imap::quote_string("<" + message_id + ">");
  // The message is already stored at this point, so an id that cannot be quoted gives "uid
  // unknown" rather than an error.
  if (!quoted.ok()) co_return std::optional<std::uint32_t>{};
  auto found = co_await search_uids(session, folder, "HEADER Message-ID " + *quoted);
  if (!found.ok()) co_return Err(found.error());
  if (found->empty()) co_return std::optional<std::uint32_t>{};
  // Uids grow as messages are added, so among several messages with the same Message-ID the
  // highest is the latest.
  co_return found->back();
}

// `key` goes into the command as it stands, so the caller must quote any strings in it.
Task<Result<std::vector<std::uint32_t>>> search_uids(ImapSession& session, std::string folder,
                                                     std::string key) {
  Result<Reply> selected = co_await select_folder_reply(session, folder);
  if (!selected.ok()) co_return Err(selected.error());
  Result<Reply> searched = co_await run_command(session, "UID SEARCH " + key, "uid_search");
  if (!searched.ok()) co_return Err(searched.error());
  co_return found_uids(*searched);
}

}  // namespace vb
