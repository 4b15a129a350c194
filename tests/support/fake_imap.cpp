/*
 * Runs a scripted IMAP conversation on each connection a LoopbackServer accepts. A command is read
 * whole, literals included, split into tag, name and arguments, logged, and passed to the script,
 * whose reply decides both the bytes sent and whether the connection goes on, closes, stalls,
 * turns to TLS or floods the client. Connections share one Impl: the log is guarded by its mutex,
 * while the options are set before the server starts and only read afterwards.
 */
#include "fake_imap.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace vb::test {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits "<tag> <name> <args>" (two words for UID commands).
FakeImap::Command parse_command(int connection, const std::string& line) {
  FakeImap::Command c;
  c.connection = connection;
  c.line = line;
  std::size_t sp = line.find(' ');
  c.tag = line.substr(0, sp);
  std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
  std::size_t sp2 = rest.find(' ');
  c.name = upper(rest.substr(0, sp2));
  c.args = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
  // For "a1 uid fetch 9,5 (FLAGS)" the first split gives the name UID, and this second one makes
  // it "UID FETCH" with "9,5 (FLAGS)" as the arguments.
  if (c.name == "UID") {
    std::size_t sp3 = c.args.find(' ');
    c.name += " " + upper(c.args.substr(0, sp3));
    c.args = sp3 == std::string::npos ? "" : c.args.substr(sp3 + 1);
  }
  return c;
}

// Size of a literal announced at the end of a line ("{12}" or "{12+}"), and
// whether the client waits for a continuation before sending it.
bool literal_at_end(const std::string& line, std::size_t& size, bool& sync) {
  if (line.empty() || line.back() != '}') return false;
  std::size_t open = line.rfind('{');
  if (open == std::string::npos) return false;
  std::string digits = line.substr(open + 1, line.size() - open - 2);
  sync = true;
  if (!digits.empty() && digits.back() == '+') {
    sync = false;
    digits.pop_back();
  }
  // At most nine digits are taken, so stoul cannot overflow. A line that merely ends in a brace,
  // such as "{abc}", counts as an ordinary line end.
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char ch) { return std::isdigit(ch); })) {
    return false;
  }
  size = std::stoul(digits);
  return true;
}

}  // namespace

struct FakeImap::Impl {
  Options options;
  mutable std::mutex mutex;
  std::vector<Command> log;
  std::unique_ptr<LoopbackServer> server;  // last member: stops first

  void serve(LoopbackServer::Connection& conn, int index);
};

namespace {

// Reads one command, inlining literals; answers "+ go ahead" for
// synchronizing ones.
bool read_command(LoopbackServer::Connection& conn, std::string& command) {
  std::string line;
  if (!conn.read_line(line)) return false;
  command = line;
  std::size_t size = 0;
  bool sync = false;
  // After the literal, line holds the rest of the command, which may announce another literal, so
  // the test runs again on it. In FROM {4} followed by SUBJECT {7} the loop runs twice. The CRLF
  // is put back because read_line strips it.
  while (literal_at_end(line, size, sync)) {
    if (sync && !conn.send("+ go ahead\r\n")) return false;
    std::string literal;
    if (!conn.read_exact(size, literal) || !conn.read_line(line)) return false;
    command += "\r\n" + literal + line;
  }
  return true;
}

}  // namespace

// The order of the checks sets how far a client gets: silent stalls before any TLS handshake,
// stall_greeting only after it.
void FakeImap::Impl::serve(LoopbackServer::Connection& conn, int index) {
  if (options.silent) return conn.stall();
  if (options.tls && !conn.start_tls()) return;
  if (options.stall_greeting) return conn.stall();
  if (!conn.send(options.greeting)) return;
  std::string line;
  while (read_command(conn, line)) {
    Command command = parse_command(index, line);
    {
      // The lock covers just the log entry, so a slow reply does not block commands(), and a
      // script may call commands() itself without deadlock. Logging comes before the reply, so a
      // client that has its answer can already find the command in the log.
      std::lock_guard lock(mutex);
      log.push_back(command);
    }
    Reply reply = options.script(command);
    bool sent = reply.piece > 0 ? conn.send_slowly(reply.bytes, reply.piece, reply.pause)
                                : conn.send(reply.bytes);
    if (!sent) return;
    switch (reply.action) {
      case Action::Keep:
        break;
      case Action::Close:
        return;
      case Action::Stall:
        return conn.stall();
      case Action::StartTls:
        // The go-ahead has already left in plain text; later commands are read over TLS by the
        // same loop.
        if (!conn.start_tls()) return;
        break;
      case Action::Endless: {
        const std::string chunk(65536, 'x');
        while (conn.send(chunk)) {
        }
        return;
      }
    }
  }
}

FakeImap::FakeImap() : FakeImap(Options{}) {}

FakeImap::FakeImap(Options options) : impl_(std::make_shared<Impl>()) {
  // An empty std::function throws when called, so the default has to be in place before a
  // connection can reach serve.
  if (!options.script) options.script = &FakeImap::standard_reply;
  // Copies the certificate paths now, because the next statement moves options away.
  LoopbackServer::Options server_options{options.cert, options.key};
  impl_->options = std::move(options);
  // Started last, since a client may connect as soon as the server exists. The handler holds a
  // plain pointer: a shared_ptr to Impl, which owns the server, would form a cycle and keep both
  // alive.
  impl_->server = std::make_unique<LoopbackServer>(
      [impl = impl_.get()](LoopbackServer::Connection& conn, int index) {
        impl->serve(conn, index);
      },
      server_options);
}

// Stops the server while the log, mutex and options its handlers use are still there.
FakeImap::~FakeImap() { impl_->server.reset(); }

std::uint16_t FakeImap::port() const { return impl_->server->port(); }

int FakeImap::connections() const { return impl_->server->connections(); }

std::vector<FakeImap::Command> FakeImap::commands() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

FakeImap::Reply FakeImap::standard_reply(const Command& c) {
  const std::string ok = c.tag + " OK " + c.name + " completed\r\n";
  // LITERAL+ is not listed, so a client that goes by this list waits for the continuation before
  // each literal.
  if (c.name == "CAPABILITY") {
    return Reply::keep("* CAPABILITY IMAP4rev1 MOVE UIDPLUS SPECIAL-USE\r\n" + ok);
  }
  if (c.name == "STARTTLS") return {c.tag + " OK Begin TLS negotiation now\r\n", Action::StartTls};
  if (c.name == "LIST") {
    return Reply::keep(
        "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
        "* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n"
        "* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n" + ok);
  }
  if (c.name == "SELECT" || c.name == "EXAMINE") {
    return Reply::keep("* 3 EXISTS\r\n* OK [UIDVALIDITY 1] UIDs valid\r\n" + c.tag +
                       " OK [READ-WRITE] " + c.name + " completed\r\n");
  }
  // A SEARCH line without numbers means that nothing matched.
  if (c.name == "UID SEARCH") return Reply::keep("* SEARCH\r\n" + ok);
  if (c.name == "LOGOUT") return Reply::close("* BYE bye\r\n" + ok);
  return Reply::keep(ok);
}

}  // namespace vb::test
