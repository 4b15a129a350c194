/*
 * Carries out the mailbox operations on a session: listing folders, paging through summaries,
 * reading a body, changing flags and checking which uids exist. The functions that take a folder
 * select it first, because the sequence numbers and uids they send refer to the selected folder.
 * fetch_selected_summaries and existing_uids send no SELECT and rely on the caller's. Pages are
 * counted from the newest message, and a large body can go piece by piece into a feed instead of
 * into the reply.
 */
#include "imap/operations.h"

#include <algorithm>
#include <set>

#include "common/message_feed.h"
#include "common/text.h"
#include "common/uninterrupted.h"
#include "imap/operation_steps.h"
#include "imap/protocol.h"
#include "imap/session.h"

namespace vb {

using imap::Response;
using imap::Value;
using steps::command;
using steps::fetch_items;
using steps::kSummaryItems;
using steps::Reply;
using steps::responses_named;
using steps::searched_uids;

Task<Result<std::vector<FolderInfo>>> list_mailboxes(ImapSession& session) {
  Result<Reply> reply = co_await command(session, "LIST \"\" *", "list");
  if (!reply.ok()) co_return Err(reply.error());
  std::vector<FolderInfo> folders;
  for (const Response* r : responses_named(*reply, "LIST")) {
    const auto& d = r->data;
    // A response such as '* LIST (\HasNoChildren) "/" INBOX' has four values: the word LIST, the
    // attributes, the delimiter and the name. The delimiter is NIL where the server has no
    // hierarchy, and it is then left unset.
    bool ok = d.size() == 4 && d[1].is_list() &&
              (d[2].type == Value::Type::String || d[2].type == Value::Type::Nil ||
               d[2].type == Value::Type::Atom) &&
              d[3].is_string_like();
    std::vector<std::string> attributes;
    if (ok) {
      for (const Value& a : d[1].items) {
        if (a.type != Value::Type::Atom) ok = false;
        attributes.push_back(a.text);
      }
    }
    // One malformed entry fails the whole listing, so a folder is not left out unnoticed.
    if (!ok) co_return Err(imap_error("list item: malformed LIST response"));
    std::optional<std::string> delimiter;
    if (d[2].type != Value::Type::Nil) delimiter = d[2].text;
    folders.push_back(folder_info(attributes, std::move(delimiter), d[3].text));
  }
  co_return folders;
}

Task<Status> select_folder(ImapSession& session, std::string folder) {
  return steps::select(session, std::move(folder));
}

Task<Result<SummaryPage>> fetch_newest_page(ImapSession& session, std::string folder,
                                            std::uint32_t offset, std::uint32_t limit) {
  Status selected = co_await steps::select(session, folder);
  if (!selected.ok()) co_return Err(selected.error());
  SummaryPage page;
  page.total = steps::selected_count(session);
  // An offset at or past the end is an empty page that still carries the total. The check also
  // keeps the subtraction below from wrapping.
  if (page.total <= offset) co_return page;
  const std::uint32_t end = page.total - offset;
  const std::uint32_t n = std::max<std::uint32_t>(limit, 1);
  // Sequence numbers grow towards the newest message. With 100 messages, offset 20 and limit 50,
  // `end` is 80 and `start` 31, which is 50 messages. With 30 messages `end` is 10, fewer than the
  // limit, so the page starts at 1 instead of wrapping below zero.
  const std::uint32_t start = end >= n ? end - (n - 1) : 1;
  auto summaries = co_await fetch_items(
      session, "FETCH " + std::to_string(start) + ":" + std::to_string(end) + " " + kSummaryItems,
      "fetch");
  if (!summaries.ok()) co_return Err(summaries.error());
  // Kept in the order in which the server sent them; the page is not sorted here.
  page.summaries = std::move(summaries).value();
  co_return page;
}

Task<Result<SummaryPage>> fetch_unread_page(ImapSession& session, std::string folder,
                                            std::uint32_t offset, std::uint32_t limit) {
  Status s = co_await steps::select(session, folder);
  if (!s.ok()) co_return Err(s.error());
  Result<Reply> search = co_await command(session, "UID SEARCH UNSEEN", "uid_search UNSEEN");
  if (!search.ok()) co_return Err(search.error());
  std::set<std::uint32_t> found = searched_uids(*search);
  SummaryPage page;
  // The total counts the unread messages, not the whole folder.
  page.total = static_cast<std::uint32_t>(found.size());
  if (page.total <= offset) co_return page;
  // The set is ordered, so walking it backwards gives the highest uids first: from 3, 5, 8, 9 with
  // offset 1 and limit 2 come 8, 5, 3, cut to 8, 5. The check above guarantees that the offset
  // lies inside the set.
  std::vector<std::uint32_t> newest(std::next(found.rbegin(), offset), found.rend());
  newest.resize(std::min<std::size_t>(newest.size(), std::max<std::uint32_t>(limit, 1)));
  auto summaries = co_await fetch_items(
      session, "UID FETCH " + imap::uid_set(newest) + " " + kSummaryItems, "uid_fetch");
  if (!summaries.ok()) co_return Err(summaries.error());
  page.summaries = std::move(summaries).value();
  co_return page;
}

Task<Result<std::vector<MessageSummary>>> fetch_newest(ImapSession& session, std::string folder,
                                                       std::uint32_t limit) {
  auto page = co_await fetch_newest_page(session, std::move(folder), 0, limit);
  if (!page.ok()) co_return Err(page.error());
  co_return std::move(page->summaries);
}

Task<Result<std::vector<MessageSummary>>> fetch_unread(ImapSession& session, std::string folder,
                                                       std::uint32_t limit) {
  auto page = co_await fetch_unread_page(session, std::move(folder), 0, limit);
  if (!page.ok()) co_return Err(page.error());
  co_return std::move(page->summaries);
}

Task<Result<std::vector<MessageSummary>>> fetch_selected_summaries(
    ImapSession& session, std::vector<std::uint32_t> uids) {
  // Without uids there is no valid set to send, so no command is run.
  if (uids.empty()) co_return std::vector<MessageSummary>{};
  co_return co_await fetch_items(
      session, "UID FETCH " + imap::uid_set(uids) + " " + kSummaryItems, "uid_fetch");
}

Task<Result<std::vector<MessageSummary>>> fetch_summaries(ImapSession& session, std::string folder,
                                                          std::vector<std::uint32_t> uids) {
  // Selecting comes first even for an empty list, so a folder that cannot be opened is still
  // reported.
  Status s = co_await steps::select(session, folder);
  if (!s.ok()) co_return Err(s.error());
  co_return co_await fetch_selected_summaries(session, std::move(uids));
}

namespace {

// Streams the BODY[] (or RFC822) literal of a FETCH into the feed that
// `open` gives for its size; any other literal, and a body `open` turns
// down, is collected as usual.
class BodySink : public imap::LiteralSink {
 public:
  // Keeps a reference, so the callback must outlive the sink.
  explicit BodySink(const BodyFeed& open) : open_(open) {}

  bool take_literal(std::string_view line, std::uint64_t size) override {
    // Turns down a literal when there is no callback, when a body is already being streamed, or
    // when the line is not an untagged response.
    if (!open_ || feed_ != nullptr || !starts_with_ascii_ci(line, "* ")) return false;
    // For "* 12 FETCH (UID 7 BODY[] {5000}" this leaves the text up to the brace, which ends in
    // "BODY[] ".
    const std::string_view before = line.substr(0, line.find_last_of('{'));
    if (!names_body(before, "BODY[] ") && !names_body(before, "RFC822 ")) return false;
    // A null answer leaves the sink as it was, so the literal is collected and a later body would
    // be offered again.
    feed_ = open_(size);
    return feed_ != nullptr;
  }
  // Counts on take_literal having returned true, which is what sets feed_.
  void literal_bytes(std::string_view bytes) override { feed_->append(bytes); }
  bool streamed() const { return feed_ != nullptr; }

 private:
  // Whether the line so far ends in the item `name` (after a space or the
  // parenthesis that opens the item list).
  static bool names_body(std::string_view before, std::string_view name) {
    // The size test leaves at least one character ahead of the name to look at. That character
    // must be a separator, so a longer item that merely ends in "RFC822" does not match.
    if (!ends_with_ascii_ci(before, name) || before.size() == name.size()) return false;
    const char ahead = before[before.size() - name.size() - 1];
    return ahead == ' ' || ahead == '(';
  }

  const BodyFeed& open_;
  MessageFeed* feed_ = nullptr;
};

}  // namespace

Task<Result<std::string>> fetch_message(ImapSession& session, std::string folder,
                                        std::uint32_t uid, UnitProgress progress, BodyFeed feed) {
  Status s = co_await steps::select(session, folder);
  if (!s.ok()) co_return Err(s.error());
  ImapSession::ReadProgress listening(session, std::move(progress));
  // The sink refers to `feed`, a parameter that lives as long as this coroutine. The command below
  // uses BODY.PEEK[], so reading a message does not mark it as seen.
  BodySink sink(feed);
  Result<Reply> reply =
      co_await session.run_streaming("UID FETCH " + std::to_string(uid) + " BODY.PEEK[]", sink);
  if (!reply.ok()) co_return Err(reply.error().with_context("uid_fetch"));
  // The reply is ours: the body is moved out of it, never copied (it may
  // be tens of megabytes).
  std::string* body = nullptr;
  int bodies = 0;
  for (Response& r : reply->untagged) {
    if (r.name() != "FETCH") continue;
    if (r.data.size() < 3 || !r.data[2].is_list() || r.data[2].items.size() % 2 != 0) {
      co_return Err(imap_error("fetch item: malformed FETCH response"));
    }
    auto& items = r.data[2].items;
    for (std::size_t i = 0; i < items.size(); i += 2) {
      bool is_body = items[i].is_atom("BODY[]") || items[i].is_atom("RFC822");
      // A NIL body is not a string and does not count, so it ends in the error for a missing body
      // below.
      if (is_body && items[i + 1].type == Value::Type::String) {
        body = &items[i + 1].text;
        ++bodies;
      }
    }
  }
  // A streamed body still leaves its empty string in the reply, so this error means that the
  // server sent none, for instance because the uid is gone.
  if (!body) co_return Err(imap_error("no body for UID " + std::to_string(uid)));
  // A streamed body (an empty string here) is the only one: a second would
  // leave it unclear which of the two the message is.
  if (sink.streamed() && (bodies > 1 || !body->empty())) {
    co_return Err(imap_error("fetch item: BODY[] came more than once"));
  }
  // For a streamed message the result is an empty string, and the content is in the feed.
  co_return std::move(*body);
}

Task<Status> store_flags(ImapSession& session, std::string folder, std::vector<std::uint32_t> uids,
                         std::vector<std::string> flags, FlagChange change) {
  Status s = co_await steps::select(session, folder);
  if (!s.ok()) co_return Err(s.error());
  // Checked after the select, so a bad folder is an error even when there is nothing to change.
  if (uids.empty()) co_return Status{};
  Result<std::string> list = imap::flag_list(flags);
  // A flag list that cannot be written fails here, before the server has changed anything.
  if (!list.ok()) co_return Err(list.error().with_context("uid_store"));
  // Plain FLAGS replaces the message's whole set of flags, while the signed forms change just the
  // ones listed.
  const char* item = change == FlagChange::Add      ? "+FLAGS"
                     : change == FlagChange::Remove ? "-FLAGS"
                                                    : "FLAGS";
  Result<Reply> reply = co_await uninterrupted(command(
      session, "UID STORE " + imap::uid_set(uids) + " " + item + " " + *list, "uid_store"));
  if (!reply.ok()) co_return Err(reply.error());
  co_return Status{};
}

Task<Result<std::vector<std::uint32_t>>> existing_uids(ImapSession& session,
                                                       std::vector<std::uint32_t> uids) {
  // The uids are looked up in the folder selected at the moment, so the caller must have selected
  // the right one.
  if (uids.empty()) co_return std::vector<std::uint32_t>{};
  Result<Reply> reply =
      co_await command(session, "UID SEARCH UID " + imap::uid_set(uids), "uid_search");
  if (!reply.ok()) co_return Err(reply.error());
  std::set<std::uint32_t> found = searched_uids(*reply);
  std::vector<std::uint32_t> out;
  // Walks the caller's list and not the set, so the result keeps the caller's order and holds no
  // uid that was not asked for: 9, 4, 6 with 4 and 9 found gives 9, 4.
  for (std::uint32_t uid : uids) {
    if (found.count(uid)) out.push_back(uid);
  }
  co_return out;
}

}  // namespace vb
