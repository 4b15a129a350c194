// append_message and settle_append: storing a message in a folder, and
// finding out after a lost connection whether it was stored.
#include "common/uninterrupted.h"
#include "imap/operation_steps.h"
#include "imap/operations.h"
#include "imap/protocol.h"
#include "imap/session.h"
#include "imap/settle.h"

namespace vb {

namespace {

// The APPEND command itself.
Task<Status> append_once(ImapSession& session, std::string folder, std::string message,
                         std::vector<std::string> flags) {
  // Copied out at the start, so that each failure below names the folder.
  const std::string context = "append to " + folder;
  Result<std::string> name = imap::quote_string(folder);
  // A folder name that cannot be quoted, or a bad flag below, fails before anything is sent.
  if (!name.ok()) co_return Err(name.error().with_context(context));
  std::string line = "APPEND " + *name;
  if (!flags.empty()) {
    Result<std::string> list = imap::flag_list(flags);
    if (!list.ok()) co_return Err(list.error().with_context(context));
    line += " " + *list;
  }
  // The literal's length in bytes, such as {310}; it has to be taken before `message` is moved
  // away below.
  line += " {" + std::to_string(message.size()) + "}";
  auto reply =
      co_await uninterrupted(session.run_with_literal(std::move(line), std::move(message)));
  if (!reply.ok()) co_return Err(reply.error().with_context(context));
  co_return Status{};
}

// The message's header block, up to and including the empty line.
std::string_view header_block(std::string_view message) {
  // CRLF is searched for through the whole message before bare LF is tried. "A: b\r\n\r\nhi" gives
  // its first 8 bytes; without an empty line the whole message counts as header.
  for (std::string_view end : {"\r\n\r\n", "\n\n"}) {
    const std::size_t at = message.find(end);
    if (at != std::string_view::npos) return message.substr(0, at + end.size());
  }
  return message;
}

}  // namespace

Task<Status> append_message(ImapSession& session, std::string folder, std::string message,
                            std::vector<std::string> flags,
                            std::shared_ptr<AppendProgress> progress) {
  // Without a progress record no mark is taken, so the folder is not looked at first.
  if (!progress) {
    co_return co_await append_once(session, std::move(folder), std::move(message), std::move(flags));
  }
  *progress = AppendProgress{};
  // Taken first, so that a later look can tell this message from the ones
  // already in the folder.
  auto mark = co_await steps::folder_mark(session, folder);
  if (!mark.ok()) co_return Err(mark.error().with_context("append to " + folder));
  progress->mark = *mark;
  // Comparing the counter before and after shows whether a change went out even when the append
  // fails; a name that cannot be quoted leaves it as it was.
  const std::uint64_t changes_before = session.changes_sent();
  Status stored = co_await append_once(session, folder, std::move(message), std::move(flags));
  progress->sent = session.changes_sent() != changes_before;
  if (!stored.ok()) progress->connection_lost = session.broken();
  co_return stored;
}

Task<Result<AppendSettled>> settle_append(ImapSession& session, std::string folder,
                                          std::string message, std::vector<std::string> flags,
                                          FolderMark mark) {
  auto arrivals = co_await steps::arrivals_since(session, folder, mark);
  if (!arrivals.ok()) co_return Err(arrivals.error().with_context("append to " + folder));
  // No list means the mark no longer fits the folder's uids. Appending anyway could store a second
  // copy, so this is an error.
  if (!*arrivals) {
    co_return Err(imap_error("append to " + folder + ": the folder's uids were renumbered"));
  }
  // Built before `message` is moved into the append below, since header_block returns a view into
  // it.
  const MessageSummary ours = message_summary(0, {}, std::nullopt, header_block(message));
  for (const MessageSummary& arrived : **arrivals) {
    // A match ends here with nothing sent, which keeps the message from being stored twice.
    if (same_message(ours, arrived)) co_return AppendSettled::Found;
  }
  Status stored = co_await append_once(session, folder, std::move(message), std::move(flags));
  if (stored.ok()) co_return AppendSettled::Appended;
  // Losing the connection again leaves the outcome open, so the caller gets the error; a failure
  // on a working connection settles it as not stored.
  if (session.broken()) co_return Err(stored.error());
  co_return AppendSettled::NotStored;
}

}  // namespace vb
