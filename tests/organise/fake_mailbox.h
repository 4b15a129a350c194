// A small stateful IMAP mailbox behind the scripted fake server, for the
// failure paths a real server will not produce on demand: folders holding
// uids with flags, MOVE and UIDPLUS switchable, and a connection dropped
// right after a chosen command has taken effect (before its reply). The
// state is guarded by one mutex; the server calls in from its threads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../support/fake_imap.h"

namespace vb::test {

class FakeMailbox {
 public:
  struct Message {
    std::string subject;
    std::set<std::string> flags;
  };
  using Folder = std::map<std::uint32_t, Message>;

  struct Options {
    bool move = true;
    bool uidplus = true;
    // Raw LIST lines ("* LIST ..."); by default INBOX, Archive and Trash
    // (\Trash), each of the three holding messages.
    std::vector<std::string> list_lines;
    // Drop the connection after this command ("UID MOVE", "UID COPY",
    // "UID STORE") has taken effect, on the first `drops` occurrences.
    std::string drop_after;
    int drops = 1;
  };

  explicit FakeMailbox(Options options);

  std::uint32_t add(const std::string& folder, const std::string& subject,
                    std::set<std::string> flags = {});
  Folder folder(const std::string& name) const;
  // Subjects of a folder, in uid order.
  std::vector<std::string> subjects(const std::string& name) const;

  FakeImap::Reply answer(const FakeImap::Command& command);

 private:
  FakeImap::Reply answer_locked(const FakeImap::Command& command);
  FakeImap::Reply fetch(const FakeImap::Command& c, const std::vector<std::uint32_t>& uids);
  FakeImap::Reply transfer(const FakeImap::Command& c, bool remove_source);
  FakeImap::Reply store(const FakeImap::Command& c);
  FakeImap::Reply expunge(const FakeImap::Command& c, bool only_named);
  FakeImap::Reply after_change(const FakeImap::Command& c);

  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, Folder> folders_;
  std::map<std::string, std::uint32_t> next_uid_;
  std::map<int, std::string> selected_;  // per connection
  int dropped_ = 0;
};

}  // namespace vb::test
