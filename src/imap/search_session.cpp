/*
 * Runs the steps of a server-side search as coroutines over one ImapSession and turns the server's
 * replies into plain values. The search and the date fetch act on whatever folder the session has
 * selected, so select_folder_state has to succeed before them. A step ends at its first failure
 * and returns it as an error value.
 */
#include "imap/search_session.h"

#include "common/text.h"
#include "imap/operation_steps.h"
#include "imap/protocol.h"
#include "imap/records.h"
#include "imap/session.h"

namespace vb {

using imap::Response;
using imap::Value;
using Reply = ImapSession::Reply;

namespace {

Err<BridgeError> item_error(std::string why) { return Err(imap_error("fetch item: " + why)); }

// Reads the third element as a flat list of name and value pairs; the even-length check is what
// keeps items[i + 1] in bounds. Names it does not know are passed over.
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
      // The first INTERNALDATE is kept, whereas a later UID or header would replace an earlier
      // one. A value that is not a string leaves the date absent.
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
  Result<std::vector<std::string>> atoms = co_await steps::capabilities(session);
  if (!atoms.ok()) co_return Err(atoms.error());
  co_return imap::search_abilities(*atoms);
}

Task<Result<SelectedFolder>> select_folder_state(ImapSession& session, std::string folder) {
  Status selected = co_await steps::select(session, folder);
  if (!selected.ok()) co_return Err(selected.error());
  const std::optional<imap::Selection>& now = session.selection();
  // An OK is not enough: selection_after drops the selection when an answer names another
  // UIDVALIDITY or says CLOSED.
  if (!now) co_return Err(imap_error("select " + folder + ": not selected"));
  co_return SelectedFolder{now->exists, now->uid_validity, now->uid_next};
}

Task<Result<imap::SearchAnswer>> run_search(ImapSession& session, imap::CommandParts command,
                                            std::vector<std::string> non_ascii) {
  // Taken before the command is moved into run_parts. The command must hold at least one line.
  const std::string context = command.lines[0].rfind("UID SORT", 0) == 0 ? "uid_sort" : "uid_search";
  Result<Reply> reply = co_await session.run_parts(std::move(command));
  if (!reply.ok()) {
    BridgeError error = reply.error();
    // The cause is reworded before with_context, so the criteria names end up inside the
    // "uid_search" or "uid_sort" context.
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
  // A UID FETCH needs at least one uid, so an empty list is answered without asking the server.
  if (uids.empty()) co_return out;
  Result<Reply> reply = co_await session.run(
      "UID FETCH " + imap::uid_set(uids) + " (UID INTERNALDATE BODY.PEEK[HEADER.FIELDS (DATE)])");
  if (!reply.ok()) co_return Err(reply.error().with_context("uid_fetch"));
  for (const Response& r : reply->untagged) {
    // The server may mix other untagged responses into the answer, such as EXISTS.
    if (r.name() != "FETCH") continue;
    Result<DatedUid> dated = dated_from(r);
    if (!dated.ok()) co_return Err(dated.error());
    out.push_back(*dated);
  }
  co_return out;
}

}  // namespace vb
