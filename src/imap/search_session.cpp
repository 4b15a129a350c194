#include "imap/search_session.h"

#include "common/text.h"
#include "imap/protocol.h"
#include "imap/records.h"
#include "imap/session.h"

namespace vb {

using imap::Response;
using imap::Value;
using Reply = ImapSession::Reply;

namespace {

// The atoms of every CAPABILITY response, and of a CAPABILITY code on the OK.
std::vector<std::string> capability_atoms(const Reply& reply) {
  std::vector<std::string> atoms;
  auto take = [&atoms](const Response& r) {
    if (r.name() != "CAPABILITY") return;
    for (std::size_t i = 1; i < r.data.size(); ++i) atoms.push_back(r.data[i].text);
  };
  for (const Response& r : reply.untagged) take(r);
  Result<Response> code = imap::parse_response("* " + reply.tagged.code + "\r\n");
  if (code.ok()) take(*code);
  return atoms;
}

Err<BridgeError> item_error(std::string why) { return Err(imap_error("fetch item: " + why)); }

Result<DatedUid> dated_from(const Response& response) {
  if (response.data.size() < 3 || !response.data[2].is_list() ||
      response.data[2].items.size() % 2 != 0) {
    return item_error("malformed FETCH response");
  }
  const std::vector<Value>& items = response.data[2].items;
  std::uint32_t uid = 0;
  std::optional<std::string> internal_date;
  std::string header;
  for (std::size_t i = 0; i < items.size(); i += 2) {
    const Value& value = items[i + 1];
    if (items[i].is_atom("UID")) {
      if (!value.number()) return item_error("UID is not a number");
      uid = *value.number();
    } else if (items[i].is_atom("INTERNALDATE") && value.type == Value::Type::String) {
      if (!internal_date) internal_date = value.text;
    } else if (starts_with_ascii_ci(items[i].text, "BODY[HEADER.FIELDS") &&
               value.type == Value::Type::String) {
      header = value.text;
    }
  }
  // Dated exactly as the summaries are, so a merge agrees with the page.
  return DatedUid{uid, message_summary(uid, {}, internal_date, header).date};
}

}  // namespace

Task<Result<imap::SearchAbilities>> search_capabilities(ImapSession& session) {
  if (!session.capabilities()) {
    Result<Reply> reply = co_await session.run("CAPABILITY");
    if (!reply.ok()) co_return Err(reply.error().with_context("capability"));
    session.remember_capabilities(capability_atoms(*reply));
  }
  co_return imap::search_abilities(*session.capabilities());
}

Task<Result<SelectedFolder>> select_folder_state(ImapSession& session, std::string folder) {
  const std::string context = "select " + folder;
  Result<std::string> name = imap::quote_string(folder);
  if (!name.ok()) co_return Err(name.error().with_context(context));
  // A folder still selected from an earlier call needs only a NOOP: the
  // server then takes in what other clients changed (a search alone works
  // on the session's older view) and reports it. A fresh SELECT costs more
  // and slows the server's next FETCH down. Searching and fetching headers
  // change nothing, so a read-only selection serves as well.
  const std::optional<imap::Selection>& kept = session.selection();
  const bool reuse = kept && kept->mailbox == *name;
  std::string command = reuse ? std::string("NOOP") : "SELECT " + *name;
  Result<Reply> reply = co_await session.run(std::move(command));
  if (!reply.ok()) co_return Err(reply.error().with_context(reuse ? "noop" : context));
  const std::optional<imap::Selection>& now = session.selection();
  if (!now || now->mailbox != *name) co_return Err(imap_error(context + ": not selected"));
  co_return SelectedFolder{now->exists, now->uid_validity, now->uid_next};
}

Task<Result<imap::SearchAnswer>> run_search(ImapSession& session, imap::CommandParts command,
                                            std::vector<std::string> non_ascii) {
  const std::string context = command.lines[0].rfind("UID SORT", 0) == 0 ? "uid_sort" : "uid_search";
  Result<Reply> reply = co_await session.run_parts(std::move(command));
  if (!reply.ok()) {
    BridgeError error = reply.error();
    if (!non_ascii.empty() && contains(error.cause, "[BADCHARSET")) {
      error.cause = "the server cannot search for non-ASCII text (" + join(non_ascii, ", ") +
                    "): " + error.cause;
    }
    co_return Err(error.with_context(context));
  }
  auto answer = imap::search_answer(reply->untagged);
  if (!answer.ok()) co_return Err(imap_error(context + ": unreadable answer: " + answer.error()));
  co_return std::move(answer).value();
}

Task<Result<std::vector<DatedUid>>> fetch_dates(ImapSession& session,
                                                std::vector<std::uint32_t> uids) {
  std::vector<DatedUid> out;
  if (uids.empty()) co_return out;
  Result<Reply> reply = co_await session.run(
      "UID FETCH " + imap::uid_set(uids) + " (UID INTERNALDATE BODY.PEEK[HEADER.FIELDS (DATE)])");
  if (!reply.ok()) co_return Err(reply.error().with_context("uid_fetch"));
  for (const Response& r : reply->untagged) {
    if (r.name() != "FETCH") continue;
    Result<DatedUid> dated = dated_from(r);
    if (!dated.ok()) co_return Err(dated.error());
    out.push_back(*dated);
  }
  co_return out;
}

}  // namespace vb
