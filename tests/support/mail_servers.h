// Stand-ins for the sending side, each a private process on 127.0.0.1 with
// ports of its own, stopped when the object dies (and by its own timeout):
// an SMTP server (Debian's aiosmtpd) with STARTTLS, implicit-TLS and plain
// listeners, and an HTTPS stand-in for the Resend API. Both use the test
// PKI of servers.h. Not thread-safe; one test uses one object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vb::test {

struct SmtpServerOptions {
  // "normal"; "no-starttls" (the STARTTLS listener offers no STARTTLS but
  // accepts AUTH in plain text); "refuse-rcpt" (recipients starting with
  // "refused" get 550); "empty-reply" (the final reply is a bare 250);
  // "login-only" (AUTH LOGIN offered, PLAIN not).
  std::string variant = "normal";
  std::string user = "sender@example.org";
  std::string password = "smtp-secret";
};

struct ReceivedMail {
  std::string bytes;  // the message as the server received it
  std::string listener;
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::string mechanism;  // AUTH mechanism used
  bool tls = false;
};

class SmtpServer {
 public:
  explicit SmtpServer(SmtpServerOptions options = {});
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  std::uint16_t starttls_port() const { return starttls_; }
  std::uint16_t implicit_port() const { return implicit_; }
  std::uint16_t plain_port() const { return plain_; }
  const SmtpServerOptions& options() const { return options_; }

  // Every message accepted so far, in order.
  std::vector<ReceivedMail> received() const;

 private:
  SmtpServerOptions options_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t starttls_ = 0, implicit_ = 0, plain_ = 0;
};

struct RecordedRequest {
  std::string path;
  std::string authorization;
  std::string content_type;
  std::string body;
};

class ResendServer {
 public:
  // mode: "ok", "401", "422" or "nonjson"; `api_key` is the key it accepts.
  explicit ResendServer(std::string mode = "ok", std::string api_key = "re_test_key");
  ~ResendServer();
  ResendServer(const ResendServer&) = delete;
  ResendServer& operator=(const ResendServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // https://localhost:{port}
  std::vector<RecordedRequest> requests() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace vb::test
