#include "imap/operations.h"

#include <algorithm>
#include <set>

#include "common/uninterrupted.h"
#include "imap/protocol.h"
#include "imap/session.h"

namespace vb {

using imap::Response;
using imap::Value;
using Reply = ImapSession::Reply;

namespace {

const char* const kSummaryItems = "(UID FLAGS INTERNALDATE RFC822.HEADER)";

// Runs one command; a failure's cause gets `context` in front.
Task<Result<Reply>> command(ImapSession& session, std::string text, std::string context) {
  Result<Reply> reply = co_await session.run(std::move(text));
  if (!reply.ok()) co_return Err(reply.error().with_context(context));
  co_return reply;
}

Task<Status> select(ImapSession& session, const std::string& folder, Reply* out = nullptr) {
  const std::string context = "select " + folder;
  Result<std::string> name = imap::quote_string(folder);
  if (!name.ok()) co_return Err(name.error().with_context(context));
  Result<Reply> reply = co_await command(session, "SELECT " + *name, context);
  if (!reply.ok()) co_return Err(reply.error());
  if (out != nullptr) *out = std::move(reply).value();
  co_return Status{};
}

std::vector<const Response*> responses_named(const Reply& reply, std::string_view name) {
  std::vector<const Response*> out;
  for (const Response& r : reply.untagged) {
    if (r.name() == name) out.push_back(&r);
  }
  return out;
}

Err<BridgeError> item_error(std::string why) { return Err(imap_error("fetch item: " + why)); }

// One FETCH response's items turned into a summary; nothing for a response
// without a UID or without the header block, which is not an answer to the
// summary FETCH but an unsolicited update (of flags, say) of some message.
Result<std::optional<MessageSummary>> summary_from(const Response& response) {
  if (response.data.size() < 3 || !response.data[2].is_list()) {
    return item_error("FETCH response without an item list");
  }
  const std::vector<Value>& items = response.data[2].items;
  if (items.size() % 2 != 0) return item_error("FETCH item without a value");
  std::uint32_t uid = 0;
  std::vector<std::string> flags;
  std::optional<std::string> internal_date;
  std::string header;
  bool has_header = false;
  for (std::size_t i = 0; i < items.size(); i += 2) {
    const Value& name = items[i];
    const Value& value = items[i + 1];
    if (name.is_atom("UID")) {
      if (!value.number()) return item_error("UID is not a number");
      uid = *value.number();
    } else if (name.is_atom("FLAGS")) {
      if (!value.is_list()) return item_error("FLAGS is not a list");
      for (const Value& f : value.items) {
        if (f.type != Value::Type::Atom) return item_error("flag is not an atom");
        flags.push_back(f.text);
      }
    } else if (name.is_atom("INTERNALDATE")) {
      if (value.type == Value::Type::String && !internal_date) internal_date = value.text;
    } else if (name.is_atom("RFC822.HEADER")) {
      has_header = true;
      if (value.type == Value::Type::String) header = value.text;
    }
  }
  if (uid == 0 || !has_header) return std::optional<MessageSummary>();
  return std::optional(message_summary(uid, std::move(flags), internal_date, header));
}

Result<std::vector<MessageSummary>> summaries_from(const Reply& reply) {
  std::vector<MessageSummary> out;
  for (const Response* r : responses_named(reply, "FETCH")) {
    Result<std::optional<MessageSummary>> s = summary_from(*r);
    if (!s.ok()) return Err(s.error());
    if (*s) out.push_back(std::move(**s));
  }
  return out;
}

// Every uid of the untagged SEARCH responses.
std::set<std::uint32_t> searched_uids(const Reply& reply) {
  std::set<std::uint32_t> out;
  for (const Response* r : responses_named(reply, "SEARCH")) {
    for (std::size_t i = 1; i < r->data.size(); ++i) {
      if (auto n = r->data[i].number()) out.insert(*n);
    }
  }
  return out;
}

bool has_capability(const Reply& reply, std::string_view capability) {
  for (const Response* r : responses_named(reply, "CAPABILITY")) {
    for (const Value& v : r->data) {
      if (v.is_atom(capability)) return true;
    }
  }
  // Some servers answer with a CAPABILITY response code on the OK instead.
  Result<Response> code = imap::parse_response("* " + reply.tagged.code + "\r\n");
  if (code.ok() && code->name() == "CAPABILITY") {
    for (const Value& v : code->data) {
      if (v.is_atom(capability)) return true;
    }
  }
  return false;
}

Task<Result<std::vector<MessageSummary>>> fetch_items(ImapSession& session, std::string text,
                                                      std::string context) {
  Result<Reply> reply = co_await command(session, std::move(text), std::move(context));
  if (!reply.ok()) co_return Err(reply.error());
  co_return summaries_from(*reply);
}

}  // namespace

Task<Result<std::vector<FolderInfo>>> list_mailboxes(ImapSession& session) {
  Result<Reply> reply = co_await command(session, "LIST \"\" *", "list");
  if (!reply.ok()) co_return Err(reply.error());
  std::vector<FolderInfo> folders;
  for (const Response* r : responses_named(*reply, "LIST")) {
    const auto& d = r->data;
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
    if (!ok) co_return Err(imap_error("list item: malformed LIST response"));
    std::optional<std::string> delimiter;
    if (d[2].type != Value::Type::Nil) delimiter = d[2].text;
    folders.push_back(folder_info(attributes, std::move(delimiter), d[3].text));
  }
  co_return folders;
}

Task<Result<SummaryPage>> fetch_newest_page(ImapSession& session, std::string folder,
                                            std::uint32_t offset, std::uint32_t limit) {
  Reply selected;
  Status s = co_await select(session, folder, &selected);
  if (!s.ok()) co_return Err(s.error());
  SummaryPage page;
  for (const Response* r : responses_named(selected, "EXISTS")) {
    page.total = r->data[0].number().value_or(0);
  }
  if (page.total <= offset) co_return page;
  const std::uint32_t end = page.total - offset;
  const std::uint32_t n = std::max<std::uint32_t>(limit, 1);
  const std::uint32_t start = end >= n ? end - (n - 1) : 1;
  auto summaries = co_await fetch_items(
      session, "FETCH " + std::to_string(start) + ":" + std::to_string(end) + " " + kSummaryItems,
      "fetch");
  if (!summaries.ok()) co_return Err(summaries.error());
  page.summaries = std::move(summaries).value();
  co_return page;
}

Task<Result<SummaryPage>> fetch_unread_page(ImapSession& session, std::string folder,
                                            std::uint32_t offset, std::uint32_t limit) {
  Status s = co_await select(session, folder);
  if (!s.ok()) co_return Err(s.error());
  Result<Reply> search = co_await command(session, "UID SEARCH UNSEEN", "uid_search UNSEEN");
  if (!search.ok()) co_return Err(search.error());
  std::set<std::uint32_t> found = searched_uids(*search);
  SummaryPage page;
  page.total = static_cast<std::uint32_t>(found.size());
  if (page.total <= offset) co_return page;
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
  if (uids.empty()) co_return std::vector<MessageSummary>{};
  co_return co_await fetch_items(
      session, "UID FETCH " + imap::uid_set(uids) + " " + kSummaryItems, "uid_fetch");
}

Task<Result<std::vector<MessageSummary>>> fetch_summaries(ImapSession& session, std::string folder,
                                                          std::vector<std::uint32_t> uids) {
  Status s = co_await select(session, folder);
  if (!s.ok()) co_return Err(s.error());
  co_return co_await fetch_selected_summaries(session, std::move(uids));
}

Task<Result<std::string>> fetch_message(ImapSession& session, std::string folder,
                                        std::uint32_t uid, UnitProgress progress) {
  Status s = co_await select(session, folder);
  if (!s.ok()) co_return Err(s.error());
  ImapSession::ReadProgress listening(session, std::move(progress));
  Result<Reply> reply =
      co_await command(session, "UID FETCH " + std::to_string(uid) + " BODY.PEEK[]", "uid_fetch");
  if (!reply.ok()) co_return Err(reply.error());
  // The reply is ours: the body is moved out of it, never copied (it may
  // be tens of megabytes).
  std::string* body = nullptr;
  for (Response& r : reply->untagged) {
    if (r.name() != "FETCH") continue;
    if (r.data.size() < 3 || !r.data[2].is_list() || r.data[2].items.size() % 2 != 0) {
      co_return Err(imap_error("fetch item: malformed FETCH response"));
    }
    auto& items = r.data[2].items;
    for (std::size_t i = 0; i < items.size(); i += 2) {
      bool is_body = items[i].is_atom("BODY[]") || items[i].is_atom("RFC822");
      if (is_body && items[i + 1].type == Value::Type::String) body = &items[i + 1].text;
    }
  }
  if (!body) co_return Err(imap_error("no body for UID " + std::to_string(uid)));
  co_return std::move(*body);
}

Task<Status> store_flags(ImapSession& session, std::string folder, std::vector<std::uint32_t> uids,
                         std::vector<std::string> flags, FlagChange change) {
  Status s = co_await select(session, folder);
  if (!s.ok()) co_return s;
  if (uids.empty()) co_return Status{};
  Result<std::string> list = imap::flag_list(flags);
  if (!list.ok()) co_return Err(list.error().with_context("uid_store"));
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
  if (uids.empty()) co_return std::vector<std::uint32_t>{};
  Result<Reply> reply =
      co_await command(session, "UID SEARCH UID " + imap::uid_set(uids), "uid_search");
  if (!reply.ok()) co_return Err(reply.error());
  std::set<std::uint32_t> found = searched_uids(*reply);
  std::vector<std::uint32_t> out;
  for (std::uint32_t uid : uids) {
    if (found.count(uid)) out.push_back(uid);
  }
  co_return out;
}

namespace {

// Moves `existing` (already known to be in the selected folder) to `to`;
// returns the method used.
Task<Result<std::string>> transfer(ImapSession& session, const std::vector<std::uint32_t>& existing,
                                   const std::string& quoted_to, bool move, bool uidplus) {
  const std::string set = imap::uid_set(existing);
  if (move) {
    Result<Reply> r = co_await command(session, "UID MOVE " + set + " " + quoted_to, "uid_move");
    if (!r.ok()) co_return Err(r.error());
    co_return std::string("MOVE");
  }
  Result<Reply> r = co_await command(session, "UID COPY " + set + " " + quoted_to, "uid_copy");
  if (!r.ok()) co_return Err(r.error());
  r = co_await command(session, "UID STORE " + set + " +FLAGS (\\Deleted)", "uid_store");
  if (!r.ok()) co_return Err(r.error());
  // Without UIDPLUS the only way to remove the originals would also remove
  // every other \Deleted message of the folder, so they are left in place.
  if (!uidplus) co_return std::string("COPY");
  r = co_await command(session, "UID EXPUNGE " + set, "uid_expunge");
  if (!r.ok()) co_return Err(r.error());
  co_return std::string("COPY+UID EXPUNGE");
}

}  // namespace

Task<Result<MoveOutcome>> move_uids(ImapSession& session, std::string from, std::string to,
                                    std::vector<std::uint32_t> uids) {
  Result<std::string> quoted_to = imap::quote_string(to);
  Result<Reply> caps = co_await command(session, "CAPABILITY", "capability");
  if (!caps.ok()) co_return Err(caps.error());
  bool move = has_capability(*caps, "MOVE");
  bool uidplus = has_capability(*caps, "UIDPLUS");
  Status s = co_await select(session, from);
  if (!s.ok()) co_return Err(s.error());
  Result<std::vector<std::uint32_t>> existing = co_await existing_uids(session, uids);
  if (!existing.ok()) co_return Err(existing.error());
  MoveOutcome outcome;
  for (std::uint32_t uid : uids) {
    if (std::find(existing->begin(), existing->end(), uid) == existing->end()) {
      outcome.missing.push_back(uid);
    }
  }
  if (existing->empty()) co_return outcome;
  if (!quoted_to.ok()) co_return Err(quoted_to.error().with_context(move ? "uid_move" : "uid_copy"));
  Result<std::string> method =
      co_await uninterrupted(transfer(session, *existing, *quoted_to, move, uidplus));
  if (!method.ok()) co_return Err(method.error());
  outcome.method = std::move(method).value();
  Result<std::vector<std::uint32_t>> after = co_await existing_uids(session, *existing);
  if (!after.ok()) co_return Err(after.error());
  for (std::uint32_t uid : *existing) {
    bool remains = std::find(after->begin(), after->end(), uid) != after->end();
    (remains ? outcome.still : outcome.moved).push_back(uid);
  }
  co_return outcome;
}

Task<Status> append_message(ImapSession& session, std::string folder, std::string message,
                            std::vector<std::string> flags) {
  const std::string context = "append to " + folder;
  Result<std::string> name = imap::quote_string(folder);
  if (!name.ok()) co_return Err(name.error().with_context(context));
  std::string line = "APPEND " + *name;
  if (!flags.empty()) {
    Result<std::string> list = imap::flag_list(flags);
    if (!list.ok()) co_return Err(list.error().with_context(context));
    line += " " + *list;
  }
  line += " {" + std::to_string(message.size()) + "}";
  Result<Reply> reply =
      co_await uninterrupted(session.run_with_literal(std::move(line), std::move(message)));
  if (!reply.ok()) co_return Err(reply.error().with_context(context));
  co_return Status{};
}

}  // namespace vb
