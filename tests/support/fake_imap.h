// A scripted IMAP server on 127.0.0.1 for tests of failure paths that a real
// server will not produce: each command line a client sends is handed to a
// script function, which answers with the bytes to send and what to do next
// (keep going, close, stall, switch to TLS, or stream an endless line), sent
// at once or slowly. Plain or implicit-TLS listener (a LoopbackServer); one
// thread per connection; everything stops and joins when the object dies.
// The public methods are thread-safe.
//
//   FakeImap server({.script = [](const FakeImap::Command& c) {
//     if (c.name == "LIST" && c.connection == 0) return FakeImap::Reply::close();
//     return FakeImap::standard_reply(c);
//   }});
//   ... connect to 127.0.0.1:server.port() ...
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace vb::test {

class FakeImap {
 public:
  struct Command {
    int connection = 0;  // 0 for the first accepted connection, then 1, 2, ...
    std::string line;    // the whole command without its final CRLF (literals inlined)
    std::string tag;     // first word
    std::string name;    // command word in upper case; "UID FETCH" style for UID commands
    std::string args;    // the rest of the line after the command word(s)
  };

  enum class Action {
    Keep,     // send the bytes and wait for the next command
    Close,    // send the bytes, then close the connection
    Stall,    // send the bytes, then neither read nor write until the server stops
    StartTls, // send the bytes, then run a TLS server handshake on the connection
    Endless,  // send the bytes, then an unending line of 'x' until the peer goes away
  };

  struct Reply {
    std::string bytes;
    Action action = Action::Keep;
    // When set, the bytes go out `piece` at a time with `pause` after each.
    std::size_t piece = 0;
    std::chrono::milliseconds pause{0};
    static Reply keep(std::string bytes) { return {std::move(bytes), Action::Keep}; }
    static Reply close(std::string bytes = {}) { return {std::move(bytes), Action::Close}; }
    static Reply stall(std::string bytes = {}) { return {std::move(bytes), Action::Stall}; }
    static Reply endless(std::string bytes = {}) { return {std::move(bytes), Action::Endless}; }
  };

  using Script = std::function<Reply(const Command&)>;

  struct Options {
    Script script;     // defaults to standard_reply
    bool tls = false;  // implicit TLS from the first byte
    // Certificate and key for TLS; default to the test PKI's localhost pair.
    std::filesystem::path cert, key;
    std::string greeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS] fake ready\r\n";
    bool stall_greeting = false;  // accept (and finish TLS), then send nothing at all
    bool silent = false;          // accept, then neither read nor write (no TLS either)
  };

  FakeImap();
  explicit FakeImap(Options options);
  ~FakeImap();
  FakeImap(const FakeImap&) = delete;
  FakeImap& operator=(const FakeImap&) = delete;

  std::uint16_t port() const;
  int connections() const;              // accepted so far
  std::vector<Command> commands() const;  // every command received, in order

  // A well-behaved answer: CAPABILITY (with MOVE, UIDPLUS), LOGIN, STARTTLS,
  // LIST (INBOX, Sent, Trash), SELECT/EXAMINE (3 EXISTS), UID SEARCH, LOGOUT
  // (BYE then close); any other command gets "<tag> OK done".
  static Reply standard_reply(const Command& command);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vb::test
