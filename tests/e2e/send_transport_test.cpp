// The SMTP and Resend transports against local stand-in servers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/runtime.h"
#include "common/json.h"
#include "common/text.h"
#include "smtp/protocol.h"
#include "smtp/relay.h"
#include "smtp/resend.h"
#include "../support/fake_imap.h"
#include "../support/mail_servers.h"

namespace vb {
namespace {

using test::ResendServer;
using test::SmtpServer;
using test::SmtpServerOptions;

OutgoingMessage sample_message() {
  OutgoingMessage m;
  m.from = "Sender <sender@example.org>";
  m.to = {"to1@example.org", "Two <to2@example.org>"};
  m.cc = {"cc@example.org"};
  m.bcc = {"bcc@example.org"};
  m.subject = "Report";
  m.text = "Line one\n.starts with a dot\n..two dots\n";
  m.html = "<p>Line one</p>";
  return m;
}

// Each security mode has its own listener, so port and mode must be chosen together. The user name
// and password are those the server itself was started with.
SmtpSettings settings_for(const SmtpServer& server, SmtpSecurity security) {
  SmtpSettings s;
  s.host = "localhost";
  s.security = security;
  s.port = security == SmtpSecurity::ImplicitTls ? server.implicit_port()
           : security == SmtpSecurity::StartTls  ? server.starttls_port()
                                                 : server.plain_port();
  s.username = server.options().user;
  s.password = Secret(server.options().password);
  return s;
}

// Takes both arguments by value and moves them on, so a caller can pass the same message to
// several sends.
Result<SmtpDelivery> send(SmtpSettings settings, OutgoingMessage message = sample_message()) {
  return run_sync(send_smtp(std::move(settings), std::move(message)));
}

TEST(SmtpRelay, DeliversInEveryModeWithTheEnvelopeInOrder) {
  SmtpServer server;
  struct Case {
    SmtpSecurity security;
    std::string listener;
    bool tls;
  };
  std::vector<Case> cases = {{SmtpSecurity::StartTls, "starttls", true},
                             {SmtpSecurity::ImplicitTls, "implicit", true},
                             {SmtpSecurity::None, "plain", false}};
  // The server is shared by the three modes, so its mail list and its queue number grow with each
  // pass: after the pass with i = 1 there are two mails and the reply ends in VB0002.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto sent = send(settings_for(server, cases[i].security));
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    auto mails = server.received();
    ASSERT_EQ(mails.size(), i + 1);
    const auto& mail = mails.back();
    EXPECT_EQ(mail.listener, cases[i].listener);
    EXPECT_EQ(mail.tls, cases[i].tls);
    EXPECT_EQ(mail.mechanism, "PLAIN");
    EXPECT_EQ(mail.mail_from, "sender@example.org");
    EXPECT_EQ(mail.rcpt_tos, (std::vector<std::string>{"to1@example.org", "to2@example.org",
                                                       "cc@example.org", "bcc@example.org"}));
    // What the server stored (dots unstuffed) is exactly the formatted message.
    EXPECT_EQ(mail.bytes, sent->message);
    // Bcc recipients appear in the envelope above but must not appear in the message, where the
    // other recipients could read them.
    EXPECT_EQ(mail.bytes.find("bcc@example.org"), std::string::npos);
    EXPECT_EQ(sent->reply, "2.0.0 Ok: queued as VB000" + std::to_string(i + 1));
  }
}

// This variant leaves PLAIN out of its offer, so the client has to fall back to the second
// mechanism it knows.
TEST(SmtpRelay, UsesAuthLoginWhenPlainIsNotOffered) {
  SmtpServer server({.variant = "login-only"});
  auto sent = send(settings_for(server, SmtpSecurity::StartTls));
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].mechanism, "LOGIN");
}

TEST(SmtpRelay, FinalReplyWithoutTextGivesNoId) {
  SmtpServer server({.variant = "empty-reply"});
  auto sent = send(settings_for(server, SmtpSecurity::None));
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  // The missing text is given as an absent value, not as an empty string, so a caller can tell
  // that there is no id.
  EXPECT_FALSE(sent->reply.has_value());
}

// With StartTls requested, a server that does not offer it ends the send. Carrying on would put
// the password on the wire unencrypted.
TEST(SmtpRelay, RefusesToContinueWithoutStartTls) {
  SmtpServer server({.variant = "no-starttls"});
  auto sent = send(settings_for(server, SmtpSecurity::StartTls));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(), "smtp: send: the server does not offer STARTTLS");
  EXPECT_TRUE(server.received().empty());
}

TEST(SmtpRelay, FailuresNameTheStepAndSendNothing) {
  // One server serves all the cases. Its variant matters for the first one; the others fail for
  // reasons of their own.
  SmtpServer server({.variant = "refuse-rcpt"});
  struct Case {
    std::string name;
    SmtpSettings settings;
    OutgoingMessage message;
    std::string prefix;
  };
  auto msg = sample_message();
  auto refused = msg;
  // Replaces the cc, so both to addresses come before the refused one in the envelope.
  refused.cc = {"refused@example.org"};
  auto non_ascii = msg;
  non_ascii.to = {"j\xc3\xb6rg@example.org"};
  auto wrong_password = settings_for(server, SmtpSecurity::None);
  wrong_password.password = Secret("wrong");
  // The attachments are read as the message goes out: a file that fails
  // after the first slices were sent (a directory opens but cannot be read)
  // must stop the message before its final dot.
  const auto dir = std::filesystem::temp_directory_path() / "vb-relay-unreadable";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "big.bin", std::ios::binary) << std::string(600 * 1024, 'x');
  auto unreadable = msg;
  // The order matters: the readable 600 KiB file comes first, so data is already on its way when
  // the directory fails.
  unreadable.attachments = {{"big.bin", (dir / "big.bin").string()}, {"dir", dir.string()}};
  // The client opens with a TLS handshake while this listener speaks plain SMTP, so the failure
  // must be named as the handshake.
  auto implicit_on_plain_port = settings_for(server, SmtpSecurity::ImplicitTls);
  implicit_on_plain_port.port = server.plain_port();
  // Each case gives just the start of its error, because the rest is wording of the server, the
  // TLS library or the system. The refused connection uses port 1, where normally nothing listens.
  std::vector<Case> cases = {
      {"refused recipient", settings_for(server, SmtpSecurity::StartTls), refused,
       "smtp: send: RCPT TO <refused@example.org> refused: 550"},
      {"wrong password", wrong_password, msg, "smtp: send: authentication failed: 535"},
      {"implicit TLS on a plain port", implicit_on_plain_port, msg, "smtp: send: tls handshake: "},
      {"address unfit for the envelope", settings_for(server, SmtpSecurity::None), non_ascii,
       "smtp: send: invalid address \"j\xc3\xb6rg@example.org\": "},
      {"connection refused", [&] { auto s = settings_for(server, SmtpSecurity::None); s.port = 1; return s; }(),
       msg, "smtp: send: "},
      {"attachment unreadable while sending", settings_for(server, SmtpSecurity::None), unreadable,
       "io: "},
  };
  // Not const, because the settings are moved out of each case. The message is copied.
  for (auto& c : cases) {
    auto sent = send(std::move(c.settings), c.message);
    ASSERT_FALSE(sent.ok()) << c.name;
    EXPECT_EQ(sent.error().text().rfind(c.prefix, 0), 0u) << c.name << ": " << sent.error().text();
    EXPECT_EQ(sent.error().text().find("smtp-secret"), std::string::npos);
  }
  // Checked once after the loop, this covers all the cases, including the one that broke off in
  // the middle of the message.
  EXPECT_TRUE(server.received().empty());
  std::filesystem::remove_all(dir);
}

// A scripted SMTP server, for faults a real one will not make: the line
// server of the IMAP tests, answering SMTP commands.
SmtpSettings scripted_settings(const test::FakeImap& server) {
  SmtpSettings s;
  s.host = "localhost";
  s.port = server.port();
  s.security = SmtpSecurity::StartTls;
  s.username = "sender@example.org";
  s.password = Secret("smtp-secret");
  return s;
}

// Answers by the first four characters of a line; a shorter line such as "." is compared whole.
// STARTTLS is left to the calling scripts, since that is where they differ. Message lines pass
// through here too, so a test message must not have a line that begins with one of these verbs.
test::FakeImap::Reply smtp_answer(const test::FakeImap::Command& c) {
  using Reply = test::FakeImap::Reply;
  std::string verb = c.line.substr(0, 4);
  // A hyphen after the code marks a line with more to follow, and a space marks the last one. The
  // client greets again after the handshake and gets the same list.
  if (verb == "EHLO") return Reply::keep("250-fake\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n");
  if (verb == "AUTH") return Reply::keep("235 ok\r\n");
  if (verb == "MAIL" || verb == "RCPT") return Reply::keep("250 ok\r\n");
  if (verb == "DATA") return Reply::keep("354 go\r\n");
  if (c.line == ".") return Reply::keep("250 queued\r\n");
  if (verb == "QUIT") return Reply::close("221 bye\r\n");
  // Message lines get an empty reply, as any text here would be taken as the answer to a later
  // step.
  return Reply::keep("");  // a line of the message
}

TEST(SmtpRelay, RefusesDataInjectedBeforeTheTlsHandshake) {
  // An attacker on the path answers STARTTLS and appends the replies the
  // client would otherwise have to get from the real server over TLS.
  test::FakeImap server({.script = [](const test::FakeImap::Command& c) {
                           // The first line is the proper answer, and the rest would satisfy every
                           // later step in advance: the two-line EHLO reply, 235 for AUTH, five
                           // times 250 for MAIL and the four recipients of the sample message, 354
                           // for DATA and the final 250.
                           if (c.line == "STARTTLS") {
                             return test::FakeImap::Reply{
                                 "220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n235 ok\r\n"
                                 "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n"
                                 "250 queued\r\n",
                                 test::FakeImap::Action::StartTls};
                           }
                           return smtp_answer(c);
                         },
                         .greeting = "220 fake ESMTP\r\n"});
  auto sent = send(scripted_settings(server));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(), "smtp: send: starttls: unexpected data after the STARTTLS reply");
  ASSERT_FALSE(server.commands().empty());
  // The last command seen is STARTTLS, so the client stopped there and did not go on to log in.
  EXPECT_EQ(server.commands().back().line, "STARTTLS");

  // The same server without the injection delivers over TLS.
  test::FakeImap honest({.script = [](const test::FakeImap::Command& c) {
                           if (c.line == "STARTTLS") {
                             return test::FakeImap::Reply{"220 go ahead\r\n",
                                                          test::FakeImap::Action::StartTls};
                           }
                           return smtp_answer(c);
                         },
                         .greeting = "220 fake ESMTP\r\n"});
  auto delivered = send(scripted_settings(honest));
  ASSERT_TRUE(delivered.ok()) << delivered.error().text();
  // "250 queued" without its code.
  EXPECT_EQ(delivered->reply, "queued");
}

// Points the Resend client at a stand-in for the duration of a test.
struct ResendBase {
  // The client looks the address up in the environment, so this object must exist before
  // send_resend is called.
  explicit ResendBase(const std::string& url) { setenv("VORNEL_RESEND_BASE_URL", url.c_str(), 1); }
  // Runs on an early return from a failed ASSERT as well, so the address does not leak into the
  // next test. It removes the variable and does not bring back an earlier value.
  ~ResendBase() { unsetenv("VORNEL_RESEND_BASE_URL"); }
};

TEST(ResendTransport, PostsTheJsonBodyAndReturnsTheId) {
  ResendServer server("ok", "re_key");
  ResendBase base(server.base_url());
  auto dir = std::filesystem::temp_directory_path() / "vb-resend-attach";
  std::filesystem::create_directories(dir);
  // The length is given because the first byte is NUL. The bytes 00 FF 10 become "AP8Q" in base64,
  // as the expected body shows.
  std::ofstream(dir / "a.bin", std::ios::binary) << std::string("\x00\xff\x10", 3);
  // Creates an empty file, which must still be sent, with "" as its content.
  std::ofstream(dir / "empty.txt", std::ios::binary);
  OutgoingMessage m = sample_message();
  m.reply_to = "r@example.org";
  m.attachments = {{"a.bin", (dir / "a.bin").string()}, {"empty.txt", (dir / "empty.txt").string()}};

  auto id = run_sync(send_resend(Secret("re_key"), m, net::kDefaultTimeout));
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(*id, "4ef9a417-02e9-4d39-ad75-9611e0fcc33c");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/emails");
  EXPECT_EQ(requests[0].authorization, "Bearer re_key");
  EXPECT_EQ(requests[0].content_type, "application/json");
  // The body can be compared as one string because its keys come in alphabetical order. Unlike in
  // SMTP, bcc is part of the data here, since the service has no separate envelope to take it
  // from.
  EXPECT_EQ(requests[0].body,
            R"({"attachments":[{"content":"AP8Q","filename":"a.bin"},{"content":"","filename":"empty.txt"}],)"
            R"("bcc":["bcc@example.org"],"cc":["cc@example.org"],"from":"Sender <sender@example.org>",)"
            R"("html":"<p>Line one</p>","reply_to":"r@example.org","subject":"Report",)"
            R"("text":"Line one\n.starts with a dot\n..two dots\n","to":["to1@example.org","Two <to2@example.org>"]})");

  // Without cc, bcc, reply-to, html and attachments those keys are absent.
  OutgoingMessage bare;
  bare.from = "s@example.org";
  bare.to = {"t@example.org"};
  bare.subject = "s";
  bare.text = "t";
  ASSERT_TRUE(run_sync(send_resend(Secret("re_key"), bare, net::kDefaultTimeout)).ok());
  // The second request of the same server; at() throws if it did not arrive.
  EXPECT_EQ(server.requests().at(1).body,
            R"({"from":"s@example.org","subject":"s","text":"t","to":["t@example.org"]})");
  std::filesystem::remove_all(dir);
}

// The key goes into the Authorization header, where a line break would end that header and begin
// another one.
TEST(ResendTransport, KeysWithControlCharactersAreRefusedBeforeConnecting) {
  ResendServer server("ok", "re_key");
  ResendBase base(server.base_url());
  // Covers a break in the middle, a break at the end, NUL, DEL and tab. The NUL key needs its
  // length of 7, six characters plus the NUL, or it would be cut down to an ordinary key.
  const std::string keys[] = {"re_key\r\nX-Injected: 1", "re_key\n", std::string("re_key\0", 7),
                              "re\x7Fkey", "re\tkey"};
  for (const std::string& key : keys) {
    auto id = run_sync(send_resend(Secret(key), sample_message(), net::kDefaultTimeout));
    ASSERT_FALSE(id.ok()) << quoted_form(key);
    EXPECT_EQ(id.error().text(),
              "config: the stored Resend API key holds a control character (such as a line "
              "break) and cannot be sent; save the key again in Vornel");
  }
  // The server was running with a matching address, so an empty list shows that the keys were
  // refused before any request.
  EXPECT_TRUE(server.requests().empty());
}

TEST(ResendTransport, RefusalsAndBadResponsesGiveTheirKinds) {
  // mode selects how the server behaves and key is what the client presents. The server expects
  // re_key throughout, so the first case fails on the key alone.
  struct Case {
    std::string mode;
    std::string key;
    std::string text;
  };
  std::vector<Case> cases = {
      {"ok", "other_key",
       R"(resend: 401 Unauthorized: {"statusCode":401,"message":"API key is invalid","name":"validation_error"})"},
      {"422", "re_key",
       R"(resend: 422 Unprocessable Entity: {"statusCode":422,"message":"Invalid `from` field.","name":"validation_error"})"},
      {"nonjson", "re_key", "http: error decoding response body: not a JSON text"},
  };
  for (const auto& c : cases) {
    ResendServer server(c.mode, "re_key");
    ResendBase base(server.base_url());
    auto id = run_sync(send_resend(Secret(c.key), sample_message(), net::kDefaultTimeout));
    ASSERT_FALSE(id.ok()) << c.mode;
    EXPECT_EQ(id.error().text(), c.text);
  }
  {
    // A plain http address is refused as a configuration error. The next block uses the same host
    // and port with https and gets an Http error, so the scheme makes the difference.
    ResendBase base("http://localhost:1");
    auto id = run_sync(send_resend(Secret("re_key"), sample_message(), net::kDefaultTimeout));
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().kind, ErrorKind::Config);
  }
  {
    ResendBase base("https://localhost:1");
    auto id = run_sync(send_resend(Secret("re_key"), sample_message(), net::kDefaultTimeout));
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().kind, ErrorKind::Http);
  }
  {
    // Nothing is expected to answer at this address either, yet the error is Io: the attachment is
    // read before a connection is tried. With the opposite order this would be Http, as in the
    // block above.
    ResendBase base("https://localhost:1");
    OutgoingMessage m = sample_message();
    m.attachments = {{"gone", "/nonexistent/vb/gone"}};
    auto id = run_sync(send_resend(Secret("re_key"), m, net::kDefaultTimeout));
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().kind, ErrorKind::Io);
  }
}

}  // namespace
}  // namespace vb
