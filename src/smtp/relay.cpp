#include "smtp/relay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>

#include "common/text.h"
#include "net/connect.h"
#include "net/tls.h"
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

SmtpSettings smtp_settings_for(const Account& account, Secret password) {
  SmtpSettings settings;
  settings.host = account.smtp_host.value_or("");
  settings.port = account.smtp_port.value_or(0);
  settings.username = account.smtp_username ? *account.smtp_username : account.email;
  settings.password = std::move(password);
  settings.security = smtp_security_from(account.smtp_security);
  return settings;
}

namespace {

// Longest wait for any one read, write or handshake. A server that stalls
// longer is treated as gone, so a send can never hang for good.
constexpr auto kStepTimeout = std::chrono::minutes(5);

BridgeError send_failure(const std::string& cause) { return smtp_error("send: " + cause); }

// One SMTP connection, plain or TLS, read through the reply parser. Every
// member runs on one strand, so the watchdog can close the socket safely.
class Connection {
 public:
  Connection(tcp::socket socket, std::string host, asio::strand<asio::any_io_executor> strand)
      : socket_(std::move(socket)), watchdog_(std::move(strand)), host_(std::move(host)) {}

  Task<Status> handshake(std::shared_ptr<ssl::context> context) {
    tls_ = std::make_unique<ssl::stream<tcp::socket>>(std::move(socket_), *context);
    context_ = std::move(context);
    if (auto s = net::prepare_client_stream(tls_->native_handle(), host_); !s) {
      co_return Err(send_failure("tls handshake: " + s.error().cause));
    }
    arm();
    auto [ec] = co_await tls_->async_handshake(ssl::stream_base::client, as_tuple(use_awaitable));
    if (ec) co_return Err(send_failure("tls handshake: " + failure_text(ec)));
    co_return Status{};
  }

  Task<Result<SmtpReply>> read_reply() {
    for (;;) {
      if (auto reply = parser_.next()) {
        if (!reply->ok()) co_return Err(send_failure(reply->error().cause));
        co_return std::move(reply->value());
      }
      char buf[4096];
      arm();
      auto [ec, n] = tls_ ? co_await tls_->async_read_some(asio::buffer(buf), as_tuple(use_awaitable))
                          : co_await socket_.async_read_some(asio::buffer(buf), as_tuple(use_awaitable));
      if (ec) co_return Err(send_failure("read: " + failure_text(ec)));
      parser_.feed(std::string_view(buf, n));
    }
  }

  Task<Status> write(std::string_view data) {
    arm();
    auto [ec, n] = tls_ ? co_await asio::async_write(*tls_, asio::buffer(data), as_tuple(use_awaitable))
                        : co_await asio::async_write(socket_, asio::buffer(data), as_tuple(use_awaitable));
    if (ec) co_return Err(send_failure("write: " + failure_text(ec)));
    co_return Status{};
  }

  // Sends one command line and reads its reply.
  Task<Result<SmtpReply>> command(std::string line) {
    if (auto s = co_await write(line + "\r\n"); !s) co_return Err(s.error());
    co_return co_await read_reply();
  }

  std::string local_name() {
    boost::system::error_code ec;
    auto endpoint = lowest().local_endpoint(ec);
    if (ec) return "localhost";
    auto address = endpoint.address();
    if (address.is_v6()) return "[IPv6:" + address.to_string() + "]";
    return "[" + address.to_string() + "]";
  }

  void close() {
    watchdog_.cancel();
    boost::system::error_code ec;
    lowest().shutdown(tcp::socket::shutdown_both, ec);
    lowest().close(ec);
  }

 private:
  tcp::socket& lowest() { return tls_ ? tls_->next_layer() : socket_; }

  std::string failure_text(const boost::system::error_code& ec) {
    if (timed_out_) return "no answer from the server within 5 minutes";
    if (tls_) return net::tls_error_text(ec, tls_->native_handle());
    return ec.message();
  }

  void arm() {
    watchdog_.expires_after(kStepTimeout);
    watchdog_.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      timed_out_ = true;
      boost::system::error_code ignored;
      lowest().close(ignored);
    });
  }

  tcp::socket socket_;
  std::unique_ptr<ssl::stream<tcp::socket>> tls_;
  std::shared_ptr<ssl::context> context_;
  asio::steady_timer watchdog_;
  SmtpReplyParser parser_;
  std::string host_;
  bool timed_out_ = false;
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
    if (auto s = co_await conn.handshake(context); !s) co_return s;
    caps = co_await ehlo(conn);
    if (!caps) co_return Err(caps.error());
  }
  co_return co_await authenticate(conn, *caps, settings.username, settings.password);
}

// MAIL, RCPT, DATA; returns the first text line of the final reply.
Task<Result<std::optional<std::string>>> transfer(Connection& conn, const MimeMessage& mime) {
  auto reply = co_await conn.command("MAIL FROM:<" + mime.sender + ">");
  if (auto s = expect(reply, 2, "MAIL FROM <" + mime.sender + "> refused"); !s) co_return Err(s.error());
  for (const auto& rcpt : mime.recipients) {
    reply = co_await conn.command("RCPT TO:<" + rcpt + ">");
    if (auto s = expect(reply, 2, "RCPT TO <" + rcpt + "> refused"); !s) co_return Err(s.error());
  }
  reply = co_await conn.command("DATA");
  if (auto s = expect(reply, 3, "DATA refused"); !s) co_return Err(s.error());
  if (auto s = co_await conn.write(dot_stuff(mime.bytes)); !s) co_return Err(s.error());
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

Task<Result<std::optional<std::string>>> converse(SmtpSettings settings, const MimeMessage& mime,
                                                  std::shared_ptr<ssl::context> context) {
  auto socket = co_await net::connect_tcp(settings.host, settings.port);
  if (!socket) co_return Err(send_failure(socket.error().cause));
  // The conversation and its watchdog share one strand, so a timeout never
  // closes the socket while the conversation is using it.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  Connection conn(std::move(*socket), settings.host, strand);
  auto run = [&]() -> Task<Result<std::optional<std::string>>> {
    auto opened = co_await open_session(conn, settings, context);
    if (!opened) co_return Err(opened.error());
    auto id = co_await transfer(conn, mime);
    if (id) (void)co_await conn.command("QUIT");
    co_return id;
  };
  // Wrapped in an optional: co_spawn needs a default-constructible value.
  auto on_strand = [&]() -> Task<std::optional<Result<std::optional<std::string>>>> {
    auto result = co_await run();
    conn.close();
    co_return result;
  };
  co_return *co_await asio::co_spawn(strand, on_strand(), use_awaitable);
}

}  // namespace

Task<Result<SmtpDelivery>> send_smtp(SmtpSettings settings, OutgoingMessage message) {
  std::shared_ptr<ssl::context> context;
  if (settings.security != SmtpSecurity::None) {
    auto made = net::make_client_context();
    if (!made) {
      const char* prefix = settings.security == SmtpSecurity::ImplicitTls ? "relay: " : "starttls relay: ";
      co_return Err(smtp_error(prefix + made.error().cause));
    }
    context = *made;
  }
  auto mime = build_mime_message(message);
  if (!mime) co_return Err(mime.error());
  if (auto s = check_envelope(*mime); !s) co_return Err(s.error());
  auto id = co_await converse(std::move(settings), *mime, context);
  if (!id) co_return Err(id.error());
  co_return SmtpDelivery{std::move(*id), std::move(mime->bytes)};
}

}  // namespace vb
