/*
 * Speaks IMAP over one socket: it frames a command with a tag, writes it piece by piece, and feeds
 * what comes back to the parser until the reply with that tag appears. The public steps hop onto
 * the strand and run a body whose name ends in _here; those bodies share the parser, the answer
 * budget, the selection and the broken flag, so they must not overlap. Transport failures and
 * unreadable answers set the flag, after which further commands are refused. connect_and_login
 * puts the pieces in order: TCP connect, TLS (directly or after STARTTLS), LOGIN.
 */
#include "imap/session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/text.h"
#include "imap/command_effect.h"
#include "net/connect.h"
#include "net/tls.h"

namespace vb {

namespace asio = boost::asio;
using imap::Response;

namespace {

// Makes an awaited operation hand back its error code in a tuple instead of throwing, so a timeout
// or a closed peer is handled as an ordinary value here.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Overwrites a buffer that held a password before it is freed.
void wipe(std::string& s) {
  // The volatile pointer keeps the compiler from dropping these writes as dead stores, which it
  // could otherwise do because the buffer is not read again.
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// A peer that drops TCP without a TLS close_notify shows up as stream_truncated rather than eof;
// both get the same wording. With a stored BYE text of "idle too long", the result is "connection
// closed by the server (BYE idle too long)".
std::string describe_closed(const boost::system::error_code& ec, const std::string& bye) {
  std::string text = (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
                         ? "connection closed by the server"
                         : ec.message();
  if (!bye.empty()) text += " (BYE " + bye + ")";
  return text;
}

}  // namespace

// Relies on the members' declaration order: the strand takes the executor from the socket before
// the socket is moved into the stream, and the context is set before the stream that refers to it
// and destroyed after it.
ImapSession::ImapSession(std::shared_ptr<asio::ssl::context> context, Socket socket,
                         std::chrono::seconds idle)
    : context_(std::move(context)),
      strand_(asio::make_strand(socket.get_executor())),
      stream_(std::move(socket), *context_),
      watchdog_(strand_, idle) {}

ImapSession::~ImapSession() {
  boost::system::error_code ec;
  // The overload taking an error code is used so that a failing close cannot throw out of the
  // destructor; the code is ignored.
  stream_.next_layer().close(ec);  // no LOGOUT, no TLS close_notify
}

// For failures after which the byte stream can no longer be matched to commands. The flag is not
// reset anywhere, so the session has to be replaced. A plain NO or BAD does not go through here.
Err<BridgeError> ImapSession::broken_with(std::string cause) {
  broken_ = true;
  return Err(imap_error(std::move(cause)));
}

// The selection keeps the mailbox name in its quoted form, so the folder is quoted the same way
// before comparing. A name that cannot be quoted counts as not selected.
bool ImapSession::has_selected(std::string_view folder, bool writable) const {
  if (!selection_ || (writable && selection_->read_only)) return false;
  Result<std::string> quoted = imap::quote_string(folder);
  return quoted.ok() && *quoted == selection_->mailbox;
}

// Takes the selection out rather than copying it. Each early return between here and end_command
// therefore leaves the session with no selection, without any clean-up in the callers.
std::optional<imap::Selection> ImapSession::begin_command(std::string_view command_line,
                                                         imap::SelectionEffect& effect) {
  effect = imap::selection_effect(command_line);
  return std::exchange(selection_, std::nullopt);
}

// Called only once the tagged OK is in, with the value begin_command returned, since selection_
// itself is empty by then.
void ImapSession::end_command(std::optional<imap::Selection> before,
                              const imap::SelectionEffect& effect, const Reply& reply) {
  selection_ = imap::selection_after(std::move(before), effect, reply.untagged, reply.tagged);
}

void ImapSession::set_deadline(std::optional<net::Deadline> deadline) {
  watchdog_.set_deadline(deadline);
}

// The watchdog is asked first: when it closes the socket on expiry, the error code merely reports
// the effect of that close, not its cause.
std::string ImapSession::failure_text(const boost::system::error_code& ec) const {
  return watchdog_.expired() ? watchdog_.failure_text() : describe_closed(ec, bye_);
}

Task<Status> ImapSession::start_tls(std::string host) {
  return net::run_on(strand_, start_tls_here(std::move(host)));
}

Task<Status> ImapSession::start_tls_here(std::string host) {
  // Must precede the handshake, which uses what is set on the native handle. A failure here is
  // passed on unchanged, before any handshake byte is sent.
  Status prepared = net::prepare_client_stream(stream_.native_handle(), host);
  if (!prepared.ok()) co_return prepared;
  watchdog_.arm(stream_.next_layer());
  auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::client, kAwait);
  watchdog_.disarm();
  if (ec) {
    broken_ = true;
    std::string cause = watchdog_.expired() ? watchdog_.failure_text()
                                            : net::tls_error_text(ec, stream_.native_handle());
    co_return Err(imap_error("tls handshake: " + cause));
  }
  // From here on read_some and write_some go through the TLS layer; until then they use the bare
  // socket underneath it, which is how STARTTLS and its reply travel.
  tls_ = true;
  co_return Status{};
}

// The watchdog is armed for each single read, so the inactivity limit starts afresh whenever bytes
// arrive. The error comes back through `ec`, and the count returned may be zero.
Task<std::size_t> ImapSession::read_some(asio::mutable_buffer buffer,
                                         boost::system::error_code& ec) {
  std::size_t n = 0;
  watchdog_.arm(stream_.next_layer());
  if (tls_) {
    std::tie(ec, n) = co_await stream_.async_read_some(buffer, kAwait);
  } else {
    std::tie(ec, n) = co_await stream_.next_layer().async_read_some(buffer, kAwait);
  }
  watchdog_.disarm();
  co_return n;
}

Task<std::size_t> ImapSession::write_some(asio::const_buffer buffer,
                                          boost::system::error_code& ec) {
  std::size_t n = 0;
  watchdog_.arm(stream_.next_layer());
  if (tls_) {
    std::tie(ec, n) = co_await stream_.async_write_some(buffer, kAwait);
  } else {
    std::tie(ec, n) = co_await stream_.next_layer().async_write_some(buffer, kAwait);
  }
  watchdog_.disarm();
  co_return n;
}

// Written a piece at a time, so a large literal that the server keeps
// taking is progress and only a stalled write runs into the limit.
Task<Status> ImapSession::write_all(std::string bytes) {
  boost::system::error_code ec;
  for (std::size_t done = 0; done < bytes.size() && !ec;) {
    // Adding `done` to the buffer skips what was already taken: with 100 bytes and a first write
    // of 60, the next one offers the remaining 40 from offset 60.
    done += co_await write_some(asio::buffer(bytes) + done, ec);
  }
  // Placed before the error check so that a failed write clears the buffer too.
  wipe(bytes);  // may have carried the LOGIN password
  if (ec) co_return broken_with(failure_text(ec));
  co_return Status{};
}

// Asks the parser before the socket, because one read can bring several responses. Reading first
// could wait for bytes the server has no reason to send while a complete response already sits in
// the buffer.
Task<Result<Response>> ImapSession::read_response() {
  // One buffer for the session's whole life: a listing reads hundreds of
  // responses, and each used to get (and clear) a buffer of its own.
  std::string& chunk = read_buffer_;
  if (chunk.empty()) chunk.resize(64 * 1024);
  for (;;) {
    Response response;
    std::string error;
    switch (parser_.next(response, error)) {
      case imap::ResponseParser::Outcome::Ready:
        // A BYE is only remembered, not treated as a failure: the server may still send the tagged
        // reply, and the text is used if the connection then closes.
        if (response.kind == Response::Kind::Untagged && response.status == "BYE") {
          bye_ = response.text;
        }
        if (auto over = budget_.parsed(response)) co_return broken_with(*over);
        co_return response;
      case imap::ResponseParser::Outcome::Error:
        co_return broken_with("unreadable response: " + error);
      case imap::ResponseParser::Outcome::NeedMore:
        break;
    }
    boost::system::error_code ec;
    std::size_t n = co_await read_some(asio::buffer(chunk), ec);
    // The budget is checked before the bytes reach the parser, so input over the limit is not
    // buffered there.
    if (auto over = budget_.received(n)) co_return broken_with(*over);
    if (n > 0) parser_.feed(std::string_view(chunk.data(), n));
    received_ += n;
    if (n > 0 && progress_) progress_(received_, 0);
    // Bytes delivered together with an error are parsed first. The error ends the step only when a
    // read brings nothing, so a complete reply just before the close is still returned.
    if (ec && n == 0) co_return broken_with(failure_text(ec));
  }
}

// Collects untagged responses into `reply` until a tagged one ends the command. With
// `stop_at_continuation` it also returns on a continuation request, so callers sending literals
// must look at the kind they got. They pass the same `reply` again for the next stretch, and the
// untagged responses keep adding up in order.
Task<Result<Response>> ImapSession::read_until_tagged(std::string tag, Reply& reply,
                                                      bool stop_at_continuation) {
  for (;;) {
    Result<Response> r = co_await read_response();
    if (!r.ok()) co_return r;
    Response& response = *r;
    switch (response.kind) {
      case Response::Kind::Untagged:
        reply.untagged.push_back(std::move(response));
        break;
      case Response::Kind::Continuation:
        if (stop_at_continuation) co_return r;
        co_return broken_with("unreadable response: unexpected continuation request");
      case Response::Kind::Tagged:
        // One command is out at a time, so another tag means that commands and replies are out of
        // step; nothing read later could be attributed reliably. At most 40 characters of the tag
        // go into the error text.
        if (response.tag != tag) {
          co_return broken_with("unreadable response: reply for unknown tag " +
                                response.tag.substr(0, 40));
        }
        // NO and BAD fail the command but leave the session usable, since the answer was read to
        // its end.
        if (response.status != "OK") co_return Err(imap_error(response.status_line()));
        co_return r;
    }
  }
}

Task<Result<ImapSession::Reply>> ImapSession::run(std::string command) {
  return net::run_on(strand_, run_here(std::move(command)));
}

Task<Result<ImapSession::Reply>> ImapSession::run_with_literal(std::string command,
                                                               std::string literal) {
  return net::run_on(strand_, run_with_literal_here(std::move(command), std::move(literal)));
}

// Both refusals come before a tag is used or the selection is dropped, so a rejected command
// leaves the session as it was.
Task<Result<ImapSession::Reply>> ImapSession::run_here(std::string command) {
  if (broken_) co_return Err(imap_error("connection is no longer usable"));
  if (!imap::safe_command_text(command)) {
    co_return Err(imap_error("argument holds CR, LF or NUL and cannot be sent"));
  }
  std::string tag = "A" + std::to_string(next_tag_++);
  budget_.start();
  // Counted before the write, because a write that fails may still have delivered the command to
  // the server.
  if (imap::may_change_mailbox(command)) ++changes_sent_;
  imap::SelectionEffect effect;
  std::optional<imap::Selection> selected = begin_command(command, effect);
  std::string line = tag + " " + command + "\r\n";
  // The command may be a LOGIN line. It can be cleared only now, after begin_command and the
  // framed line have read it; write_all then clears the line.
  wipe(command);
  Status sent = co_await write_all(std::move(line));
  if (!sent.ok()) co_return Err(sent.error());
  Reply reply;
  Result<Response> tagged = co_await read_until_tagged(tag, reply, false);
  if (!tagged.ok()) co_return Err(tagged.error());
  reply.tagged = std::move(tagged).value();
  end_command(std::move(selected), effect, reply);
  co_return reply;
}

Task<Result<ImapSession::Reply>> ImapSession::run_streaming(std::string command,
                                                            imap::LiteralSink& sink) {
  // The sink is detached however this ends, a cancelled coroutine included.
  struct Detach {
    imap::ResponseParser& parser;
    ~Detach() { parser.set_literal_sink(nullptr); }
  } detach{parser_};
  parser_.set_literal_sink(&sink);
  // Awaits run here instead of returning its task: the frame, and with it `detach`, has to live
  // until the reply is complete. Returning the task would detach the sink before the first byte.
  // The sink itself must outlive this call.
  co_return co_await run(std::move(command));
}

Task<Result<ImapSession::Reply>> ImapSession::run_with_literal_here(std::string command,
                                                                    std::string literal) {
  if (broken_) co_return Err(imap_error("connection is no longer usable"));
  if (!imap::safe_command_text(command)) {
    co_return Err(imap_error("argument holds CR, LF or NUL and cannot be sent"));
  }
  std::string tag = "A" + std::to_string(next_tag_++);
  budget_.start();
  imap::SelectionEffect effect;
  std::optional<imap::Selection> selected = begin_command(command, effect);
  Status sent = co_await write_all(tag + " " + command + "\r\n");
  if (!sent.ok()) co_return Err(sent.error());
  Reply reply;
  // Waits for the server's go-ahead. A NO at this point, such as for a missing mailbox, ends the
  // command without the literal being sent or a change being counted.
  Result<Response> go = co_await read_until_tagged(tag, reply, true);
  if (!go.ok()) co_return Err(go.error());
  if (go->kind == Response::Kind::Tagged) {
    // The server answered before taking the literal; it cannot be an OK.
    co_return broken_with("unreadable response: reply before the literal was sent");
  }
  // The server may store the message once any of its bytes arrive.
  ++changes_sent_;
  // The literal's length was announced in the command line, so this CRLF is not part of it but
  // ends the command.
  literal += "\r\n";
  sent = co_await write_all(std::move(literal));
  if (!sent.ok()) co_return Err(sent.error());
  Result<Response> tagged = co_await read_until_tagged(tag, reply, false);
  if (!tagged.ok()) co_return Err(tagged.error());
  reply.tagged = std::move(tagged).value();
  end_command(std::move(selected), effect, reply);
  co_return reply;
}

Task<Result<ImapSession::Reply>> ImapSession::run_parts(imap::CommandParts parts) {
  // Lines and literals alternate, beginning and ending with a line: two literals need three lines,
  // the last of which may be empty. The check also makes lines[0] and lines[i + 1] valid below.
  if (parts.lines.size() != parts.literals.size() + 1) {
    co_return Err(imap_error("command parts do not fit together"));
  }
  if (parts.literals.empty()) co_return co_await run(std::move(parts.lines[0]));
  co_return co_await net::run_on(strand_, run_parts_here(std::move(parts)));
}

Task<Result<ImapSession::Reply>> ImapSession::run_parts_here(imap::CommandParts parts) {
  if (broken_) co_return Err(imap_error("connection is no longer usable"));
  for (const std::string& line : parts.lines) {
    if (!imap::safe_command_text(line)) {
      co_return Err(imap_error("argument holds CR, LF or NUL and cannot be sent"));
    }
  }
  std::string tag = "A" + std::to_string(next_tag_++);
  budget_.start();
  imap::SelectionEffect effect;
  std::optional<imap::Selection> selected = begin_command(parts.lines[0], effect);
  // Holds text not yet written, so literals that need no go-ahead share a write with what
  // surrounds them. For lines "X {3}", " Y {2+}", "" and literals "abc", "de" under tag A1, the
  // first write is "A1 X {3}" with CRLF. After the continuation, "abc Y {2+}", CRLF, "de", CRLF go
  // out as one.
  std::string pending = tag + " " + parts.lines[0] + "\r\n";
  Reply reply;
  for (std::size_t i = 0; i < parts.literals.size(); ++i) {
    const std::string& line = parts.lines[i];
    // The size test guards the subtraction, which would wrap around for a line shorter than two
    // characters. Such a line counts as one that waits.
    const bool waits = line.size() < 2 || line.compare(line.size() - 2, 2, "+}") != 0;
    if (waits) {
      Status sent = co_await write_all(std::move(pending));
      // A moved-from string has unspecified content, so it is cleared before the loop appends the
      // next literal to it.
      pending.clear();
      if (!sent.ok()) co_return Err(sent.error());
      Result<Response> go = co_await read_until_tagged(tag, reply, true);
      if (!go.ok()) co_return Err(go.error());
      if (go->kind == Response::Kind::Tagged) {
        co_return broken_with("unreadable response: reply before the literal was sent");
      }
    }
    pending += parts.literals[i] + parts.lines[i + 1] + "\r\n";
  }
  Status sent = co_await write_all(std::move(pending));
  if (!sent.ok()) co_return Err(sent.error());
  Result<Response> tagged = co_await read_until_tagged(tag, reply, false);
  if (!tagged.ok()) co_return Err(tagged.error());
  reply.tagged = std::move(tagged).value();
  end_command(std::move(selected), effect, reply);
  co_return reply;
}

namespace {

Task<Status> starttls(ImapSession& session, const std::string& host) {
  Result<ImapSession::Reply> reply = co_await session.run("STARTTLS");
  if (!reply.ok()) co_return Err(reply.error().with_context("starttls"));
  // Bytes that arrived after the OK were sent before TLS protects the
  // stream; taking them as the server's answers would let anyone on the path
  // inject responses.
  if (session.pending_bytes() > 0) {
    co_return Err(imap_error("starttls: unexpected data after the STARTTLS reply"));
  }
  co_return co_await session.start_tls(host);
}

// Both values are quoted before anything is sent, so one that cannot be quoted fails the login
// without using the connection. The quoted password is cleared once it is in the command, which is
// moved on to run.
Task<Status> login(ImapSession& session, const ImapSettings& settings) {
  Result<std::string> user = imap::quote_string(settings.username);
  if (!user.ok()) co_return Err(user.error().with_context("login"));
  Result<std::string> pass = imap::quote_string(settings.password.reveal());
  if (!pass.ok()) co_return Err(pass.error().with_context("login"));
  std::string command = "LOGIN " + *user + " " + *pass;
  wipe(*pass);
  Result<ImapSession::Reply> reply = co_await session.run(std::move(command));
  if (!reply.ok()) co_return Err(reply.error().with_context("login"));
  co_return Status{};
}

}  // namespace

Task<Result<std::unique_ptr<ImapSession>>> connect_and_login(ImapSettings settings) {
  if (settings.security == ImapSecurity::None) {
    co_return Err(config_error("Plain IMAP is not supported \u2014 choose SSL or STARTTLS"));
  }
  // Both go into the LOGIN command line; refused before any connection.
  if (has_ascii_control(settings.username) || has_ascii_control(settings.password.reveal())) {
    co_return Err(config_error(
        "the IMAP user name or password holds a control character (such as a line break) and "
        "cannot be sent; correct it in Vornel"));
  }
  Result<ImapSession::Socket> socket =
      co_await net::connect_tcp(settings.host, settings.port, settings.timeout, settings.deadline);
  if (!socket.ok()) co_return Err(socket.error());
  // Pooled sessions sit idle between operations; keepalive notices a peer
  // that vanished meanwhile.
  net::enable_keepalive(*socket);
  auto context = net::make_client_context();
  if (!context.ok()) co_return Err(context.error());
  auto session =
      std::make_unique<ImapSession>(*context, std::move(socket).value(), settings.timeout);
  // Set before the first TLS or STARTTLS step so that the handshake and LOGIN are bound by it too.
  // On a failure below, the unique_ptr destroys the session and thereby closes the socket.
  session->set_deadline(settings.deadline);
  if (settings.security == ImapSecurity::StartTls) {
    Status upgraded = co_await starttls(*session, settings.host);
    if (!upgraded.ok()) co_return Err(upgraded.error());
  } else {
    Status secured = co_await session->start_tls(settings.host);
    if (!secured.ok()) co_return Err(secured.error());
  }
  Status logged_in = co_await login(*session, settings);
  if (!logged_in.ok()) co_return Err(logged_in.error());
  session->set_deadline(std::nullopt);  // the session outlives this caller's deadline
  co_return std::move(session);
}

}  // namespace vb
