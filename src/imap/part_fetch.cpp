#include "imap/part_fetch.h"

#include "common/text.h"
#include "imap/session.h"

namespace vb {

using imap::Response;
using imap::Value;

namespace {

Err<BridgeError> no_message(std::uint32_t uid) {
  return Err(imap_error("no message with UID " + std::to_string(uid)));
}

// The item list of each FETCH response that is about `uid` (a response
// naming another uid is an unrelated update and is skipped).
Result<std::vector<const std::vector<Value>*>> fetch_items(const ImapSession::Reply& reply,
                                                           std::uint32_t uid) {
  std::vector<const std::vector<Value>*> out;
  for (const Response& r : reply.untagged) {
    if (r.name() != "FETCH") continue;
    if (r.data.size() < 3 || !r.data[2].is_list() || r.data[2].items.size() % 2 != 0) {
      return Err(imap_error("fetch item: malformed FETCH response"));
    }
    const auto& items = r.data[2].items;
    bool other = false;
    for (std::size_t i = 0; i < items.size(); i += 2) {
      if (items[i].is_atom("UID") && items[i + 1].number() != uid) other = true;
    }
    if (!other) out.push_back(&items);
  }
  return out;
}

// The value of the item named `name` in any of the item lists, or nullptr.
const Value* find_item(const std::vector<const std::vector<Value>*>& lists, std::string_view name) {
  const Value* found = nullptr;
  for (const auto* items : lists) {
    for (std::size_t i = 0; i < items->size(); i += 2) {
      if ((*items)[i].is_atom(name)) found = &(*items)[i + 1];
    }
  }
  return found;
}

// Takes the literal of the BODY[section] item and hands its bytes on.
class SectionSink : public imap::LiteralSink {
 public:
  SectionSink(std::string item, PartBytes& out) : item_(std::move(item)), out_(out) {}

  bool take_literal(std::string_view line, std::uint64_t) override {
    const std::size_t marker = line.find_last_of('{');
    std::string_view before = line.substr(0, marker);
    if (!before.empty() && before.back() == '~') before.remove_suffix(1);
    if (!ends_with_ascii_ci(before, item_ + " ")) return false;
    ++taken_;
    return true;
  }
  void literal_bytes(std::string_view bytes) override {
    // A second copy of the part would corrupt the first; it is dropped and
    // the fetch fails.
    if (taken_ == 1) out_(bytes);
  }
  int taken() const { return taken_; }

 private:
  std::string item_;
  PartBytes& out_;
  int taken_ = 0;
};

}  // namespace

Task<Result<imap::BodyPart>> fetch_structure(ImapSession& session, std::string folder,
                                             std::uint32_t uid) {
  Status selected = co_await select_folder(session, folder);
  if (!selected.ok()) co_return Err(selected.error());
  Result<ImapSession::Reply> reply =
      co_await session.run("UID FETCH " + std::to_string(uid) + " (BODYSTRUCTURE)");
  if (!reply.ok()) co_return Err(reply.error().with_context("uid_fetch"));
  auto lists = fetch_items(*reply, uid);
  if (!lists.ok()) co_return Err(lists.error());
  const Value* structure = find_item(*lists, "BODYSTRUCTURE");
  if (structure == nullptr) co_return no_message(uid);
  Result<imap::BodyPart> parsed = imap::parse_body_structure(*structure);
  if (!parsed.ok()) co_return Err(imap_error("fetch item: " + parsed.error().cause));
  co_return parsed;
}

Task<Status> fetch_part(ImapSession& session, std::uint32_t uid, std::string section,
                        PartBytes out, std::optional<std::uint64_t> first_octets) {
  const std::string range = first_octets ? "<0." + std::to_string(*first_octets) + ">" : "";
  const std::string item = "BODY[" + section + "]" + (first_octets ? "<0>" : "");
  SectionSink sink(item, out);
  Result<ImapSession::Reply> reply = co_await session.run_streaming(
      "UID FETCH " + std::to_string(uid) + " BODY.PEEK[" + section + "]" + range, sink);
  if (!reply.ok()) co_return Err(reply.error().with_context("uid_fetch"));
  auto lists = fetch_items(*reply, uid);
  if (!lists.ok()) co_return Err(lists.error());
  const Value* value = find_item(*lists, item);
  if (value == nullptr) co_return no_message(uid);
  if (sink.taken() > 1) co_return Err(imap_error("fetch item: " + item + " came more than once"));
  // A part small enough to come as a quoted string (or NIL, for an empty
  // part) was not streamed.
  if (sink.taken() == 0 && value->type == Value::Type::String) out(value->text);
  co_return Status{};
}

}  // namespace vb
