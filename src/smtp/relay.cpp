#include "smtp/relay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "common/text.h"
#include "net/connect.h"
#include "net/tls.h"
#include "net/watchdog.h"
#include "smtp/mime.h"
#include "smtp/protocol.h"

namespace vb {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;

template <class T>
using Task = asio::awaitable<T>;

SmtpSecurity smtp_security_from(const std::optional<std::string>& value) {
  if (value == "ssl") return SmtpSecurity::ImplicitTls;
  if (value == "none") return SmtpSecurity::None;
  return SmtpSecurity::StartTls;
}

SmtpSettings smtp_settings_for(const Account& account, Secret password,
                               std::chrono::seconds timeout) {
  SmtpSettings settings;
  settings.host = account.smtp_host.value_or("");
  settings.port = account.smtp_port.value_or(0);
  settings.username = account.smtp_username ? *account.smtp_username : account.email;
  settings.password = std::move(password);
  settings.security = smtp_security_from(account.smtp_security);
  settings.timeout = timeout;
  return settings;
}

namespace {

constexpr auto kAwait = as_tuple(use_awaitable);

BridgeError send_failure(const std::string& cause) { return smtp_error("send: " + cause); }

// The step a command line begins, for error texts: its verb ("EHLO",
// "MAIL FROM", ...); empty for a line that continues the current step (the
// user name and password of AUTH LOGIN).
std::string step_of(std::string_view line) {
  for (std::string_view verb :
       {"EHLO", "STARTTLS", "AUTH", "MAIL FROM", "RCPT TO", "DATA", "QUIT"}) {
    if (line.substr(0, verb.size()) == verb &&
        (line.size() == verb.size() || line[verb.size()] == ' ' || line[verb.size()] == ':')) {
      return std::string(verb);
    }
  }
  return {};
}

// One SMTP connection, plain or TLS, read through the reply parser. Every
// member runs on the conversation's strand, which the watchdog shares, so a
// limit that runs out closes the socket safely.
class Connection {
 public:
  Connection(tcp::socket socket, std::string host, net::Strand strand, std::chrono::seconds idle,
             net::Deadline deadline)
      : socket_(std::move(socket)), watchdog_(std::move(strand), idle), host_(std::move(host)) {
    watchdog_.set_deadline(deadline);
  }

  // Bytes that arrived after the last complete reply.
  bool has_unread_bytes() const { return parser_.buffered() > 0; }

  // The server is on this computer, so plain text never leaves it.
  bool peer_is_loopback() {
    boost::system::error_code ec;
    auto endpoint = lowest().remote_endpoint(ec);
    return !ec && net::is_loopback(endpoint.address());
  }

  Task<Status> handshake(std::shared_ptr<ssl::context> context) {
    step_ = "tls handshake";
    parser_ = SmtpReplyParser();  // nothing read in plain text carries over
    tls_ = std::make_unique<ssl::stream<tcp::socket>>(std::move(socket_), *context);
    context_ = std::move(context);
    if (auto s = net::prepare_client_stream(tls_->native_handle(), host_); !s) {
      co_return Err(send_failure("tls handshake: " + s.error().cause));
    }
    watchdog_.arm(lowest());
    auto [ec] = co_await tls_->async_handshake(ssl::stream_base::client, kAwait);
    watchdog_.disarm();
    if (ec) co_return Err(send_failure(failure("tls handshake", ec)));
    co_return Status{};
  }

  Task<Result<SmtpReply>> read_reply() {
    for (;;) {
      if (auto reply = parser_.next()) {
        if (!reply->ok()) co_return Err(send_failure(reply->error().cause));
        co_return std::move(reply->value());
      }
      char buf[4096];
      boost::system::error_code ec;
      std::size_t n = 0;
      watchdog_.arm(lowest());
      if (tls_) {
        std::tie(ec, n) = co_await tls_->async_read_some(asio::buffer(buf), kAwait);
      } else {
        std::tie(ec, n) = co_await socket_.async_read_some(asio::buffer(buf), kAwait);
      }
      watchdog_.disarm();
      if (ec) co_return Err(send_failure(failure("read", ec)));
      parser_.feed(std::string_view(buf, n));
    }
  }

  // Written a piece at a time, so a large message that the server keeps
  // taking is progress and only a stalled write runs into the limit.
  Task<Status> write(std::string_view data) {
    boost::system::error_code ec;
    while (!data.empty() && !ec) {
      std::size_t n = 0;
      watchdog_.arm(lowest());
      if (tls_) {
        std::tie(ec, n) = co_await tls_->async_write_some(asio::buffer(data), kAwait);
      } else {
        std::tie(ec, n) = co_await socket_.async_write_some(asio::buffer(data), kAwait);
      }
      watchdog_.disarm();
      data.remove_prefix(n);
    }
    if (ec) co_return Err(send_failure(failure("write", ec)));
    co_return Status{};
  }

  // Sends one command line and reads its reply.
  Task<Result<SmtpReply>> command(std::string line) {
    if (std::string step = step_of(line); !step.empty()) step_ = std::move(step);
    if (auto s = co_await write(line + "\r\n"); !s) co_return Err(s.error());
    co_return co_await read_reply();
  }

  // Names the step that the next reads and writes belong to.
  void begin_step(std::string step) { step_ = std::move(step); }

  std::string local_name() {
    boost::system::error_code ec;
    auto endpoint = lowest().local_endpoint(ec);
    if (ec) return "localhost";
    auto address = endpoint.address();
    if (address.is_v6()) return "[IPv6:" + address.to_string() + "]";
    return "[" + address.to_string() + "]";
  }

  void close() {
    watchdog_.disarm();
    boost::system::error_code ec;
    lowest().shutdown(tcp::socket::shutdown_both, ec);
    lowest().close(ec);
  }

 private:
  tcp::socket& lowest() { return tls_ ? tls_->next_layer() : socket_; }

  // "{step}: {limit}" when a limit ran out, "{action}: {error}" otherwise.
  std::string failure(std::string_view action, const boost::system::error_code& ec) {
    if (watchdog_.expired()) return step_ + ": " + watchdog_.failure_text();
    std::string text = tls_ ? net::tls_error_text(ec, tls_->native_handle()) : ec.message();
    return std::string(action) + ": " + text;
  }

  tcp::socket socket_;
  std::unique_ptr<ssl::stream<tcp::socket>> tls_;
  std::shared_ptr<ssl::context> context_;
  net::Watchdog watchdog_;
  SmtpReplyParser parser_;
  std::string host_;
  std::string step_ = "greeting";
};

Status expect(const Result<SmtpReply>& reply, int wanted_class, const std::string& step) {
  if (!reply) return Err(reply.error());
  if (reply->code / 100 != wanted_class) {
    return Err(send_failure(step + ": " + reply->describe()));
  }
  return {};
}

Task<Result<SmtpCapabilities>> ehlo(Connection& conn) {
  auto reply = co_await conn.command("EHLO " + conn.local_name());
  if (auto s = expect(reply, 2, "EHLO"); !s) co_return Err(s.error());
  co_return parse_ehlo(*reply);
}

Task<Status> authenticate(Connection& conn, const SmtpCapabilities& caps, std::string user,
                          const Secret& password) {
  auto mechanism = choose_auth(caps);
  if (!mechanism) {
    co_return Err(send_failure("the server offers neither AUTH PLAIN nor AUTH LOGIN"));
  }
  if (*mechanism == AuthMechanism::Plain) {
    auto reply = co_await conn.command("AUTH PLAIN " + auth_plain_response(user, password.reveal()));
    co_return expect(reply, 2, "authentication failed");
  }
  auto reply = co_await conn.command("AUTH LOGIN");
  if (auto s = expect(reply, 3, "authentication failed"); !s) co_return s;
  reply = co_await conn.command(base64_encode(user));
  if (auto s = expect(reply, 3, "authentication failed"); !s) co_return s;
  reply = co_await conn.command(base64_encode(password.reveal()));
  co_return expect(reply, 2, "authentication failed");
}

// Greeting, optional STARTTLS, EHLO and AUTH: a session ready for mail.
Task<Status> open_session(Connection& conn, const SmtpSettings& settings,
                          std::shared_ptr<ssl::context> context) {
  if (settings.security == SmtpSecurity::None && !conn.peer_is_loopback()) {
    co_return Err(send_failure("refusing to send the password unencrypted to " + settings.host +
                               ", which is not this computer: choose STARTTLS or SSL for this "
                               "account's outgoing server in Vornel"));
  }
  if (settings.security == SmtpSecurity::ImplicitTls) {
    if (auto s = co_await conn.handshake(context); !s) co_return s;
  }
  auto greeting = co_await conn.read_reply();
  if (auto s = expect(greeting, 2, "greeting"); !s) co_return s;
  auto caps = co_await ehlo(conn);
  if (!caps) co_return Err(caps.error());
  if (settings.security == SmtpSecurity::StartTls) {
    if (!caps->starttls) co_return Err(send_failure("the server does not offer STARTTLS"));
    auto reply = co_await conn.command("STARTTLS");
    if (auto s = expect(reply, 2, "STARTTLS"); !s) co_return s;
    // Bytes that came after the reply were sent before TLS protects the
    // stream; taking them as the server's answers would let anyone on the
    // path inject replies.
    if (conn.has_unread_bytes()) {
      co_return Err(send_failure("starttls: unexpected data after the STARTTLS reply"));
    }
    if (auto s = co_await conn.handshake(context); !s) co_return s;
    caps = co_await ehlo(conn);
    if (!caps) co_return Err(caps.error());
  }
  co_return co_await authenticate(conn, *caps, settings.username, settings.password);
}

// Bytes of the message written at a time.
constexpr std::size_t kDataSlice = 256 * 1024;

// The size the message will have once whole, as far as known now.
std::size_t expected_size(const MimeMessage& mime) {
  return std::max(mime.bytes.size(), mime.rest ? mime.rest->expected_size() : 0);
}

// The DATA payload of the message (CRLF line ends, as built), written a
// slice at a time straight from `mime.bytes`; what is still to be encoded
// is appended there as the slices go, so the encoding overlaps the
// server's reading. Only a slice where a line starts with a dot is copied
// to double it. A file that cannot be read ends the write before the
// final dot, so the server never takes a part message. Progress counts the
// message's bytes.
Task<Status> write_data(Connection& conn, MimeMessage& mime, const UnitProgress& progress) {
  std::string scratch;
  std::size_t done = 0;
  for (;;) {
    while (mime.bytes.size() - done < kDataSlice && mime.rest && !mime.rest->done()) {
      if (auto s = mime.rest->append_next(mime.bytes); !s) co_return s;
    }
    if (done == mime.bytes.size()) break;
    const std::size_t end = done + std::min(kDataSlice, mime.bytes.size() - done);
    if (auto s = co_await conn.write(stuffed_slice(mime.bytes, done, end, scratch)); !s) co_return s;
    done = end;
    if (progress) progress(done, expected_size(mime));
  }
  mime.rest.reset();
  co_return co_await conn.write(data_terminator(mime.bytes));
}

// MAIL, RCPT, DATA; returns the first text line of the final reply.
Task<Result<std::optional<std::string>>> transfer(Connection& conn, MimeMessage& mime,
                                                  const UnitProgress& progress) {
  auto reply = co_await conn.command("MAIL FROM:<" + mime.sender + ">");
  if (auto s = expect(reply, 2, "MAIL FROM <" + mime.sender + "> refused"); !s) co_return Err(s.error());
  for (const auto& rcpt : mime.recipients) {
    reply = co_await conn.command("RCPT TO:<" + rcpt + ">");
    if (auto s = expect(reply, 2, "RCPT TO <" + rcpt + "> refused"); !s) co_return Err(s.error());
  }
  reply = co_await conn.command("DATA");
  if (auto s = expect(reply, 3, "DATA refused"); !s) co_return Err(s.error());
  conn.begin_step("message");
  if (auto s = co_await write_data(conn, mime, progress); !s) {
    co_return Err(s.error());
  }
  reply = co_await conn.read_reply();
  if (auto s = expect(reply, 2, "message refused"); !s) co_return Err(s.error());
  std::optional<std::string> id;
  if (!reply->lines.empty() && !reply->lines[0].empty()) id = make_valid_utf8(reply->lines[0]);
  co_return id;
}

Status check_envelope(const MimeMessage& mime) {
  auto check = [](const std::string& address) -> Status {
    if (auto r = check_smtp_path(address); !r) {
      return Err(send_failure("invalid address " + quoted_form(address) + ": " + r.error()));
    }
    return {};
  };
  if (auto s = check(mime.sender); !s) return s;
  for (const auto& rcpt : mime.recipients) {
    if (auto s = check(rcpt); !s) return s;
  }
  return {};
}

Task<Result<std::optional<std::string>>> converse(SmtpSettings settings, MimeMessage& mime,
                                                  std::shared_ptr<ssl::context> context,
                                                  UnitProgress progress) {
  // One deadline from the connect to the final reply, growing with the
  // message, so a server that trickles its replies cannot stretch the send.
  net::Deadline deadline =
      net::transfer_deadline(settings.timeout, expected_size(mime), net::Clock::now());
  auto socket = co_await net::connect_tcp(settings.host, settings.port, settings.timeout, deadline);
  if (!socket) co_return Err(send_failure(socket.error().cause));
  // The conversation and its watchdog share one strand, so a limit that
  // runs out never closes the socket while the conversation is using it.
  net::Strand strand = asio::make_strand(socket->get_executor());
  Connection conn(std::move(*socket), settings.host, strand, settings.timeout, deadline);
  auto run = [&]() -> Task<Result<std::optional<std::string>>> {
    auto opened = co_await open_session(conn, settings, context);
    if (!opened) co_return Err(opened.error());
    auto id = co_await transfer(conn, mime, progress);
    if (id) (void)co_await conn.command("QUIT");
    co_return id;
  };
  auto on_strand = [&]() -> Task<Result<std::optional<std::string>>> {
    auto result = co_await run();
    conn.close();
    co_return result;
  };
  co_return co_await net::run_on(strand, on_strand());
}

}  // namespace

Task<Result<SmtpDelivery>> send_smtp(SmtpSettings settings, OutgoingMessage message,
                                     UnitProgress progress) {
  std::shared_ptr<ssl::context> context;
  if (settings.security != SmtpSecurity::None) {
    auto made = net::make_client_context();
    if (!made) {
      const char* prefix = settings.security == SmtpSecurity::ImplicitTls ? "relay: " : "starttls relay: ";
      co_return Err(smtp_error(prefix + made.error().cause));
    }
    context = *made;
  }
  auto mime = prepare_mime_message(message);
  if (!mime) co_return Err(mime.error());
  if (auto s = check_envelope(*mime); !s) co_return Err(s.error());
  auto id = co_await converse(std::move(settings), *mime, context, std::move(progress));
  if (!id) co_return Err(id.error());
  co_return SmtpDelivery{std::move(*id), std::move(mime->bytes)};
}

}  // namespace vb
