/*
 * Plays the server side of an SMTP session line by line, accepting whatever it is sent. Each line
 * is reduced to a step name, which picks the reply and is compared with silent_at to decide where
 * the server stops answering. Three of those names, "greeting", "tls handshake" and "message", are
 * no commands and are checked at their own places in serve.
 */
#include "fake_smtp.h"

#include <cctype>

namespace vb::test {
namespace {

// The step a command line begins: its verb, "MAIL FROM" and "RCPT TO" whole.
std::string step_of(std::string line) {
  for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // These two are matched by prefix because the address follows a colon: "MAIL FROM:<x>" cut at
  // its first blank would give just "MAIL".
  for (std::string verb : {"MAIL FROM", "RCPT TO"}) {
    if (line.rfind(verb, 0) == 0) return verb;
  }
  return line.substr(0, line.find(' '));
}

void serve(LoopbackServer::Connection& c, const FakeSmtp::Options& o) {
  auto reply = [&](const std::string& text) {
    return o.trickle ? c.send_slowly(text, 1, std::chrono::seconds(1)) : c.send(text);
  };
  if (o.silent_at == "greeting") return c.stall();
  if (!reply("220 fake ESMTP\r\n")) return;
  bool tls = false;
  std::string line;
  while (c.read_line(line)) {
    std::string step = step_of(line);
    if (step == o.silent_at) return c.stall();
    bool ok = true;
    if (step == "EHLO") {
      ok = reply(tls ? "250-fake\r\n250 AUTH PLAIN\r\n" : "250-fake\r\n250 STARTTLS\r\n");
    } else if (step == "STARTTLS") {
      if (!reply("220 go ahead\r\n")) return;
      if (o.silent_at == "tls handshake") return c.stall();
      // Sets both flags: a failed handshake ends the session, and a good one makes the next EHLO
      // offer AUTH PLAIN instead of STARTTLS.
      ok = tls = c.start_tls();
    } else if (step == "AUTH") {
      ok = reply("235 2.7.0 accepted\r\n");
    } else if (step == "DATA") {
      if (!reply("354 go ahead\r\n")) return;
      // Message lines are read here so that none is taken for a command. The loop ends at the lone
      // dot, or with ok false when the client has gone.
      while ((ok = c.read_line(line)) && line != ".") {
      }
      if (o.silent_at == "message") return c.stall();
      ok = ok && reply("250 2.0.0 queued as FAKE1\r\n");
    } else if (step == "QUIT") {
      reply("221 bye\r\n");
      return;
    } else {
      ok = reply("250 ok\r\n");
    }
    if (!ok) return;
  }
}

}  // namespace

// The handler keeps its own copy of the options, because it runs after the constructor's parameter
// is gone.
FakeSmtp::FakeSmtp(Options options)
    : server_(std::make_unique<LoopbackServer>(
          [options](LoopbackServer::Connection& c, int) { serve(c, options); })) {}

}  // namespace vb::test
