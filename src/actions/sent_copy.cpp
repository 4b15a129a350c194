#include "actions/sent_copy.h"

#include <memory>
#include <utility>

#include "imap/pool.h"
#include "imap/session.h"
#include "net/limits.h"

namespace vb {

namespace {

const std::vector<std::string> kSentFlags{"\\Seen"};

SentCopy unknown_copy(std::string why) {
  return SentCopy{false, "Sent copy: outcome unknown: " + std::move(why)};
}

// Runs `step` with the session bound to `deadline`, cleared afterwards so a
// pooled session does not keep it.
template <class T, class Step>
Task<Result<T>> within(ImapSession& session, net::Deadline deadline, Step step) {
  session.set_deadline(deadline);
  Result<T> result = co_await step();
  session.set_deadline(std::nullopt);
  co_return result;
}

}  // namespace

Task<SentCopy> save_sent_copy(ImapSettings settings, std::string folder, std::string bytes) {
  // The copy, a second look included, meets one deadline, as a delivery
  // does, so a silent or trickling IMAP server holds the send's result back
  // only that long.
  const net::Deadline deadline =
      net::transfer_deadline(settings.timeout, bytes.size(), net::Clock::now());
  settings.deadline = deadline;
  auto progress = std::make_shared<AppendProgress>();
  SessionOperation<void> append = [folder, bytes, progress, deadline](ImapSession& session) {
    return within<void>(session, deadline, [&session, folder, bytes, progress]() mutable {
      return append_message(session, std::move(folder), std::move(bytes), kSentFlags, progress);
    });
  };
  Status stored = co_await run_on_session(settings, std::move(append));
  if (stored.ok()) co_return SentCopy{true, std::nullopt};
  if (!progress->sent || !progress->connection_lost) co_return SentCopy{};

  // The server may or may not have stored it: look before appending again.
  const std::string cause = stored.error().text();
  if (!progress->mark) {
    co_return unknown_copy(cause + " (the folder's next uid was not known, so it cannot be checked)");
  }
  const FolderMark mark = *progress->mark;
  SessionOperation<AppendSettled> look = [folder, bytes, mark, deadline](ImapSession& session) {
    return within<AppendSettled>(session, deadline, [&session, folder, bytes, mark]() mutable {
      return settle_append(session, std::move(folder), std::move(bytes), kSentFlags, mark);
    });
  };
  auto settled = co_await run_on_session(settings, std::move(look));
  if (!settled) co_return unknown_copy(cause + "; looking again failed: " + settled.error().text());
  co_return SentCopy{settled.value() != AppendSettled::NotStored, std::nullopt};
}

}  // namespace vb
