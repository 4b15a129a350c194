/*
 * Builds the IMAP commands shared by the folder and message operations and turns their untagged
 * responses into summaries, uid sets and folder marks. Commands pass through one helper that puts
 * a context in front of errors. The selected folder and the capability list are kept in the
 * session: select reuses an open folder, while examine replaces the selection, so a caller that
 * needs its earlier folder must select it again. folder_mark is taken before a change and handed
 * to arrivals_since afterwards.
 */
#include "imap/operation_steps.h"

#include "common/text.h"
#include "imap/protocol.h"

namespace vb::steps {

using imap::Response;
using imap::Value;

// BODY.PEEK reads the fields without setting \Seen, which a plain BODY fetch would do.
const char* const kSummaryItems =
    "(UID FLAGS INTERNALDATE "
    "BODY.PEEK[HEADER.FIELDS (DATE FROM TO SUBJECT MESSAGE-ID IN-REPLY-TO REFERENCES)])";

Task<Result<Reply>> command(ImapSession& session, std::string text, std::string context) {
  Result<Reply> reply = co_await session.run(std::move(text));
  if (!reply.ok()) co_return Err(reply.error().with_context(context));
  co_return reply;
}

namespace {

// The context uses the folder name as given and the command the quoted one, so a name that cannot
// be quoted fails with the same prefix as a refusal by the server.
Task<Result<Reply>> open_folder(ImapSession& session, std::string verb, std::string folder) {
  const std::string context = to_lower_ascii(verb) + " " + folder;
  Result<std::string> name = imap::quote_string(folder);
  if (!name.ok()) co_return Err(name.error().with_context(context));
  co_return co_await command(session, verb + " " + *name, context);
}

Err<BridgeError> item_error(std::string why) { return Err(imap_error("fetch item: " + why)); }

// One FETCH response's items turned into a summary; nothing for a response
// without a UID or (when the header block was asked for) without it, which
// is not an answer to the FETCH but an unsolicited update (of flags, say) of
// some message.
Result<std::optional<MessageSummary>> summary_from(const Response& response, bool with_header) {
  // In "* 12 FETCH (UID 7 FLAGS (\Seen))" the item list is the third value, after the sequence
  // number and the word FETCH.
  if (response.data.size() < 3 || !response.data[2].is_list()) {
    return item_error("FETCH response without an item list");
  }
  const std::vector<Value>& items = response.data[2].items;
  // Items are walked as name and value pairs; an even count keeps items[i + 1] in range.
  if (items.size() % 2 != 0) return item_error("FETCH item without a value");
  // IMAP uids start at 1, so 0 can stand for a response without a UID.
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
      // The first date string counts, and a NIL leaves the date unset.
      if (value.type == Value::Type::String && !internal_date) internal_date = value.text;
    } else if (name.is_atom("RFC822.HEADER") ||
               (name.type == Value::Type::Atom &&
                starts_with_ascii_ci(name.text, "BODY[HEADER.FIELDS"))) {
      // Noted even when the value is NIL: the server did answer for the header, so the message is
      // kept with an empty one.
      has_header = true;
      if (value.type == Value::Type::String) header = value.text;
    }
  }
  if (uid == 0 || (with_header && !has_header)) return std::optional<MessageSummary>();
  return std::optional(message_summary(uid, std::move(flags), internal_date, header));
}

}  // namespace

Task<Status> select(ImapSession& session, std::string folder) {
  // The second argument asks for a read-write selection, so a folder opened by examine does not
  // take this shortcut.
  if (session.has_selected(folder, true)) {
    // Still selected from an earlier operation: a NOOP is far cheaper than
    // a SELECT and brings in what changed since (EXISTS, EXPUNGE and FETCH
    // responses), which the session folds into its selection. A NOOP that
    // ends the selection ([CLOSED], a new UIDVALIDITY) is followed by a
    // SELECT.
    Result<Reply> noop = co_await command(session, "NOOP", "noop");
    if (!noop.ok()) co_return Err(noop.error());
    if (session.selection()) co_return Status{};
  }
  Result<Reply> opened = co_await open_folder(session, "SELECT", std::move(folder));
  if (!opened.ok()) co_return Err(opened.error());
  co_return Status{};
}

std::uint32_t selected_count(const ImapSession& session) {
  return session.selection() ? session.selection()->exists : 0;
}

Task<Result<Reply>> examine(ImapSession& session, std::string folder) {
  return open_folder(session, "EXAMINE", std::move(folder));
}

// The pointers lead into `reply`, which must stay alive and unchanged while they are used.
std::vector<const Response*> responses_named(const Reply& reply, std::string_view name) {
  std::vector<const Response*> out;
  for (const Response& r : reply.untagged) {
    if (r.name() == name) out.push_back(&r);
  }
  return out;
}

// One malformed FETCH response fails the whole list, so a caller does not get a list that silently
// lacks a message.
Result<std::vector<MessageSummary>> summaries_from(const Reply& reply, bool with_header) {
  std::vector<MessageSummary> out;
  for (const Response* r : responses_named(reply, "FETCH")) {
    Result<std::optional<MessageSummary>> s = summary_from(*r, with_header);
    if (!s.ok()) return Err(s.error());
    if (*s) out.push_back(std::move(**s));
  }
  return out;
}

// The set sorts the uids and removes duplicates, whatever order the server uses: "* SEARCH 9 4 9"
// gives 4, 9. Value 0 is the word SEARCH itself, and values that are not numbers are skipped.
std::set<std::uint32_t> searched_uids(const Reply& reply) {
  std::set<std::uint32_t> out;
  for (const Response* r : responses_named(reply, "SEARCH")) {
    for (std::size_t i = 1; i < r->data.size(); ++i) {
      if (auto n = r->data[i].number()) out.insert(*n);
    }
  }
  return out;
}

Task<Result<std::vector<std::string>>> capabilities(ImapSession& session) {
  if (!session.capabilities()) {
    Result<Reply> reply = co_await command(session, "CAPABILITY", "capability");
    if (!reply.ok()) co_return Err(reply.error());
    std::vector<std::string> atoms;
    auto take = [&atoms](const Response& r) {
      if (r.name() != "CAPABILITY") return;
      for (std::size_t i = 1; i < r.data.size(); ++i) atoms.push_back(r.data[i].text);
    };
    for (const Response& r : reply->untagged) take(r);
    // Some servers answer with a CAPABILITY response code on the OK instead.
    Result<Response> code = imap::parse_response("* " + reply->tagged.code + "\r\n");
    // The code text is dressed up as an untagged line, so "CAPABILITY IMAP4rev1 MOVE" goes through
    // the same parser and the same lambda. An empty or different code adds nothing.
    if (code.ok()) take(*code);
    // An empty list is remembered too. Names that came in both places are stored twice, which
    // has_capability does not mind.
    session.remember_capabilities(std::move(atoms));
  }
  co_return *session.capabilities();
}

bool has_capability(const std::vector<std::string>& capabilities, std::string_view capability) {
  for (const std::string& c : capabilities) {
    if (iequals_ascii(c, capability)) return true;
  }
  return false;
}

Task<Result<std::vector<MessageSummary>>> fetch_items(ImapSession& session, std::string text,
                                                      std::string context, bool with_header) {
  Result<Reply> reply = co_await command(session, std::move(text), std::move(context));
  if (!reply.ok()) co_return Err(reply.error());
  co_return summaries_from(*reply, with_header);
}

Task<Result<std::optional<FolderMark>>> folder_mark(ImapSession& session, std::string folder) {
  Result<std::string> name = imap::quote_string(folder);
  // A name that cannot be quoted gives no mark instead of an error; reporting the bad name is left
  // to the caller.
  if (!name.ok()) co_return std::optional<FolderMark>{};
  Result<Reply> reply =
      co_await command(session, "STATUS " + *name + " (UIDNEXT UIDVALIDITY)", "status " + folder);
  if (!reply.ok()) {
    // A refusal only means that there is no mark, but on a broken session the commands that follow
    // could not work either.
    if (session.broken()) co_return Err(reply.error());
    co_return std::optional<FolderMark>{};
  }
  std::optional<std::uint32_t> uidnext, uidvalidity;
  for (const Response* r : responses_named(*reply, "STATUS")) {
    if (r->data.size() < 3 || !r->data[2].is_list()) continue;
    const std::vector<Value>& items = r->data[2].items;
    // Stops before a name without a value, so an odd list is read as far as it goes, unlike in
    // summary_from.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      if (items[i].is_atom("UIDNEXT")) uidnext = items[i + 1].number();
      if (items[i].is_atom("UIDVALIDITY")) uidvalidity = items[i + 1].number();
    }
  }
  // Both values are needed: a uid limit means nothing unless the UIDVALIDITY it was taken under
  // can be compared.
  if (!uidnext || !uidvalidity) co_return std::optional<FolderMark>{};
  co_return std::optional<FolderMark>{FolderMark{*uidvalidity, *uidnext}};
}

Task<Result<std::optional<std::vector<MessageSummary>>>> arrivals_since(ImapSession& session,
                                                                        std::string folder,
                                                                        FolderMark mark) {
  using Arrivals = std::optional<std::vector<MessageSummary>>;
  Result<Reply> opened = co_await examine(session, folder);
  if (!opened.ok()) co_return Err(opened.error());
  // A reference into the session, so it is read before the next command can change the selection.
  const std::optional<imap::Selection>& examined = session.selection();
  // Nothing means that the arrivals cannot be told; an empty list means that no message arrived.
  if (!examined || examined->uid_validity != mark.uidvalidity) co_return Arrivals{};
  // "n:*" also names the newest message when none has a uid of n or more.
  Result<std::vector<MessageSummary>> fetched = co_await fetch_items(
      session, "UID FETCH " + std::to_string(mark.uidnext) + ":* " + kSummaryItems, "uid_fetch");
  if (!fetched.ok()) co_return Err(fetched.error());
  std::vector<MessageSummary> arrived;
  for (MessageSummary& s : *fetched) {
    // With a mark of 50 and 42 as the highest uid, "50:*" covers 42 to 50 and brings back 42,
    // which was there before and is dropped here.
    if (s.uid >= mark.uidnext) arrived.push_back(std::move(s));
  }
  co_return Arrivals{std::move(arrived)};
}

}  // namespace vb::steps
