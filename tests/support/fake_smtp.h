// A scripted SMTP server on 127.0.0.1 for tests of servers that stall: it
// answers like a willing server (STARTTLS, then AUTH PLAIN, any sender and
// recipient, every message queued) and either goes silent at one named step
// or sends every reply one byte a second. Plain listener; STARTTLS with the
// test PKI's localhost certificate. Stops when the object dies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "loopback_server.h"

namespace vb::test {

class FakeSmtp {
 public:
  struct Options {
    // The step at which the server stops answering: "greeting", "EHLO",
    // "STARTTLS", "tls handshake", "AUTH", "MAIL FROM", "RCPT TO", "DATA" or
    // "message" (after the message data); empty for none.
    std::string silent_at;
    bool trickle = false;  // every reply one byte a second
  };

  explicit FakeSmtp(Options options);
  std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace vb::test
