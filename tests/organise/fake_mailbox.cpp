/*
 * Answers IMAP commands from folders held in memory, so a test can see what a client changed. A
 * command enters through answer, which takes the mutex once; answer_locked then routes it by name
 * to fetch, transfer, store or expunge, which rely on that lock being held. SELECT has to come
 * first on a connection, because the UID commands find their folder through the selection it
 * recorded. Commands that change messages end in after_change, which replies OK or drops the
 * connection when the change is already in place.
 */
#include "fake_mailbox.h"

#include <sstream>

namespace vb::test {
namespace {

using Reply = FakeImap::Reply;

// The first word of `text` as a quoted or atom string, and the rest.
std::string take_string(std::string& text) {
  std::string out;
  std::size_t i = 0;
  if (!text.empty() && text[0] == '"') {
    for (i = 1; i < text.size() && text[i] != '"'; ++i) {
      // A backslash makes the next character literal, so an escaped quote does not end the string.
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      out += text[i];
    }
    // Steps over the closing quote, so that i rests on the separating blank just as it does after
    // an atom.
    ++i;
  } else {
    while (i < text.size() && text[i] != ' ') out += text[i++];
  }
  // The separator goes too: 1,2 "Trash" yields 1,2 and leaves "Trash", still quoted, for the next
  // call.
  text = i < text.size() ? text.substr(i + 1) : "";
  return out;
}

// Expects a comma list of single uids and keeps its order and duplicates: 7,3 gives 7, then 3. An
// empty set gives no uids, and std::stoul throws on a piece that does not start with a number.
std::vector<std::uint32_t> parse_set(const std::string& set) {
  std::vector<std::uint32_t> out;
  std::stringstream pieces(set);
  std::string piece;
  while (std::getline(pieces, piece, ',')) out.push_back(std::stoul(piece));
  return out;
}

std::string ok(const FakeImap::Command& c) { return c.tag + " OK " + c.name + " completed\r\n"; }
std::string no(const FakeImap::Command& c, const std::string& why) {
  return c.tag + " NO " + why + "\r\n";
}

}  // namespace

FakeMailbox::FakeMailbox(Options options) : options_(std::move(options)) {
  // Lines given by the test replace all three defaults instead of adding to them.
  if (options_.list_lines.empty()) {
    options_.list_lines = {"* LIST (\\HasNoChildren) \"/\" INBOX",
                           "* LIST (\\HasNoChildren \\Archive) \"/\" Archive",
                           "* LIST (\\HasNoChildren \\Trash) \"/\" Trash"};
  }
  // Indexing creates each folder empty, whatever list_lines says. A further folder that is only
  // listed is still refused by SELECT until add creates it.
  for (const char* name : {"INBOX", "Archive", "Trash"}) folders_[name];
}

std::uint32_t FakeMailbox::add(const std::string& folder, const std::string& subject,
                               std::set<std::string> flags) {
  std::lock_guard lock(mutex_);
  // A new counter starts at zero, so the first uid is 1. Counters never go down, so the uid of a
  // removed message is not given out again.
  std::uint32_t uid = ++next_uid_[folder];
  folders_[folder][uid] = Message{subject, std::move(flags)};
  return uid;
}

FakeMailbox::Folder FakeMailbox::folder(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = folders_.find(name);
  // Returns a copy, which the caller can read after the lock is released.
  return it == folders_.end() ? Folder{} : it->second;
}

std::vector<std::string> FakeMailbox::subjects(const std::string& name) const {
  std::vector<std::string> out;
  // folder takes the mutex itself, so this method must not hold it: std::mutex cannot be locked
  // twice by one thread.
  for (const auto& [uid, message] : folder(name)) out.push_back(message.subject);
  return out;
}

Reply FakeMailbox::answer(const FakeImap::Command& command) {
  std::lock_guard lock(mutex_);
  return answer_locked(command);
}

Reply FakeMailbox::answer_locked(const FakeImap::Command& c) {
  if (c.name == "CAPABILITY") {
    std::string caps = "* CAPABILITY IMAP4rev1 SPECIAL-USE";
    // The two switches affect only what is advertised; the handlers do not consult them.
    if (options_.move) caps += " MOVE";
    if (options_.uidplus) caps += " UIDPLUS";
    return Reply::keep(caps + "\r\n" + ok(c));
  }
  if (c.name == "LIST") {
    std::string lines;
    for (const auto& line : options_.list_lines) lines += line + "\r\n";
    return Reply::keep(lines + ok(c));
  }
  if (c.name == "SELECT") {
    std::string args = c.args;
    std::string name = take_string(args);
    // Has to precede the indexing below, which would create the missing folder.
    if (!folders_.contains(name)) return Reply::keep(no(c, "no such mailbox"));
    selected_[c.connection] = name;
    return Reply::keep("* " + std::to_string(folders_[name].size()) + " EXISTS\r\n" + c.tag +
                       " OK [READ-WRITE] SELECT completed\r\n");
  }
  if (c.name == "EXPUNGE") return expunge(c, false);
  if (c.name == "CLOSE") return expunge(c, false);
  if (c.name == "LOGOUT") return Reply::close("* BYE bye\r\n" + ok(c));
  // Past this point the connection has a selection, so the handlers can index selected_ without
  // creating an empty entry.
  if (!selected_.contains(c.connection)) return FakeImap::standard_reply(c);

  Folder& current = folders_[selected_[c.connection]];
  std::string args = c.args;
  if (c.name == "UID SEARCH") {
    take_string(args);  // "UID"
    std::string found = "* SEARCH";
    // Absent uids are left out: asking for 4,9 when only 4 exists gives "* SEARCH 4".
    for (std::uint32_t uid : parse_set(args)) {
      if (current.contains(uid)) found += " " + std::to_string(uid);
    }
    return Reply::keep(found + "\r\n" + ok(c));
  }
  if (c.name == "UID FETCH") return fetch(c, parse_set(take_string(args)));
  if (c.name == "UID MOVE") return transfer(c, true);
  if (c.name == "UID COPY") return transfer(c, false);
  if (c.name == "UID STORE") return store(c);
  if (c.name == "UID EXPUNGE") return expunge(c, true);
  return FakeImap::standard_reply(c);
}

Reply FakeMailbox::fetch(const FakeImap::Command& c, const std::vector<std::uint32_t>& uids) {
  Folder& current = folders_[selected_[c.connection]];
  std::string out;
  std::uint32_t seq = 0;
  for (std::uint32_t uid : uids) {
    auto it = current.find(uid);
    if (it == current.end()) continue;
    std::string flags;
    for (const auto& f : it->second.flags) flags += (flags.empty() ? "" : " ") + f;
    // The header is built first because the number in braces must be its exact byte count, blank
    // line included; the client reads that many bytes before the closing parenthesis.
    const std::string header = "Subject: " + it->second.subject +
                               "\r\nFrom: ann@example.org\r\nDate: Tue, 14 Nov 2023 22:13:20 "
                               "+0000\r\n\r\n";
    out += "* " + std::to_string(++seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" +
           flags + ") INTERNALDATE \"14-Nov-2023 22:13:20 +0000\" RFC822.HEADER {" +
           std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
  }
  return Reply::keep(out + ok(c));
}

Reply FakeMailbox::transfer(const FakeImap::Command& c, bool remove_source) {
  Folder& current = folders_[selected_[c.connection]];
  std::string args = c.args;
  const auto uids = parse_set(take_string(args));
  const std::string target = take_string(args);
  // Checked before the loop, so a NO reply means that nothing was copied or moved.
  if (!folders_.contains(target)) return Reply::keep(no(c, "[TRYCREATE] no such mailbox"));
  for (std::uint32_t uid : uids) {
    auto it = current.find(uid);
    if (it == current.end()) continue;
    // New uids follow the order of the request: moving 5,2 into a folder whose last uid was 3
    // turns 5 into 4 and 2 into 5. Flags travel along. The copy must come before the erase, which
    // invalidates the iterator.
    folders_[target][++next_uid_[target]] = it->second;
    if (remove_source) current.erase(it);
  }
  return after_change(c);
}

Reply FakeMailbox::store(const FakeImap::Command& c) {
  Folder& current = folders_[selected_[c.connection]];
  std::string args = c.args;
  const auto uids = parse_set(take_string(args));
  const std::string item = take_string(args);
  std::set<std::string> flags;
  // The rest looks like (\Seen \Flagged). It must not be empty, since substr(1) would then throw.
  std::stringstream words(args.substr(1, args.size() - 2));  // inside the parentheses
  for (std::string w; words >> w;) flags.insert(w);
  for (std::uint32_t uid : uids) {
    auto it = current.find(uid);
    if (it == current.end()) continue;
    for (const auto& f : flags) {
      if (item == "+FLAGS") it->second.flags.insert(f);
      if (item == "-FLAGS") it->second.flags.erase(f);
    }
  }
  return after_change(c);
}

Reply FakeMailbox::expunge(const FakeImap::Command& c, bool only_named) {
  auto selected = selected_.find(c.connection);
  // Without a selection there is nothing to remove, and this OK does not use up a drop.
  if (selected == selected_.end()) return Reply::keep(ok(c));
  Folder& current = folders_[selected->second];
  std::set<std::uint32_t> named;
  if (only_named) {
    for (std::uint32_t uid : parse_set(c.args)) named.insert(uid);
  }
  for (auto it = current.begin(); it != current.end();) {
    // \Deleted is needed in both modes; naming only narrows the choice. With 3 and 4 flagged and
    // only 4 named, 3 stays.
    const bool wanted = !only_named || named.contains(it->first);
    it = wanted && it->second.flags.contains("\\Deleted") ? current.erase(it) : std::next(it);
  }
  return after_change(c);
}

Reply FakeMailbox::after_change(const FakeImap::Command& c) {
  // With drops at 1 and "UID MOVE" chosen, the first move takes effect but gets no answer, and the
  // second is answered OK. A NO from transfer returns earlier and is not counted.
  if (c.name == options_.drop_after && dropped_ < options_.drops) {
    ++dropped_;
    return Reply::close();
  }
  return Reply::keep(ok(c));
}

}  // namespace vb::test
