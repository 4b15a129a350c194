/*
 * Both operations resolve the account first, run one closure on a mail session through
 * run_on_session, and turn what comes back into JSON; a failure at any of these steps ends the
 * call with an error text. list_messages fetches one page of summaries. read_message shares a
 * StreamedRead with its closure, which feeds it the arriving message, and afterwards takes the
 * result from that reader or, if it was not opened, parses the raw text itself.
 */
#include "actions/reading.h"

#include <memory>
#include <utility>

#include "actions/imap_target.h"
#include "actions/listing.h"
#include "actions/search_results.h"
#include "imap/pool.h"
#include "parser/message.h"
#include "parser/streamed_read.h"

namespace vb {

Task<OpResult> list_messages(BridgeContext& context, std::string account, std::string folder,
                             std::uint32_t limit, bool unread_only,
                             std::optional<std::uint32_t> offset) {
  auto target = imap_target(context, account);
  if (!target) co_return Err(std::move(target.error()));
  const std::uint32_t skip = offset.value_or(0);
  SessionOperation<SummaryPage> fetch = [folder, limit, unread_only, skip](ImapSession& session) {
    return unread_only ? fetch_unread_page(session, folder, skip, limit)
                       : fetch_newest_page(session, folder, skip, limit);
  };
  auto page = co_await run_on_session(target->settings, std::move(fetch));
  if (!page) co_return Err(page.error().text());
  Json listing = listing_json(target->account.email, folder, std::move(page->summaries));
  // An explicit offset of 0 fetches the same page as no offset at all, yet still gets the paged
  // form.
  if (!offset) co_return listing;
  co_return paged_listing_json(std::move(listing), skip, limit, page->total);
}

Task<OpResult> read_message(BridgeContext& context, std::string account, std::string folder,
                            std::uint32_t uid, std::uint32_t max_chars) {
  auto target = imap_target(context, account);
  if (!target) co_return Err(std::move(target.error()));
  UnitProgress progress = progress_callback(context, "bytes received");
  // A large message is parsed on a thread of its own while it arrives, so
  // that little is left to do once its last byte is in.
  auto streamed = std::make_shared<StreamedRead>(max_chars);
  // The closure holds its own copies and a shared pointer, so it can run again after a failed
  // attempt, and the reader is still alive for the result below.
  SessionOperation<std::string> fetch = [folder, uid, progress, streamed](ImapSession& session) {
    streamed->reset();  // what an attempt before this one streamed is void
    return fetch_message(session, folder, uid, progress,
                         [streamed](std::uint64_t size) { return streamed->open(size); });
  };
  auto raw = co_await run_on_session(target->settings, std::move(fetch));
  if (!raw) co_return Err(raw.error().text());
  // Both paths get the same max_chars.
  auto parsed = streamed->opened() ? streamed->result() : read_message_json(raw.value(), max_chars);
  if (!parsed) co_return Err(parsed.error().text());
  Json result = std::move(parsed.value());
  result["account"] = target->account.email;
  result["folder"] = folder;
  result["uid"] = uid;
  co_return result;
}

}  // namespace vb
