// Starts the mail servers the MCP client test talks to and keeps them up
// until its standard input ends: a private Dovecot (implicit TLS, command
// recording on) with one user and a few messages, an SMTP server and a
// Resend API stand-in. Prints one JSON line with the ports, the CA file and
// the credentials, then answers one command per input line with one JSON
// line:
//   input           every command line the user's connections sent so far
//   uids FOLDER     the uids currently in FOLDER
//   smtp            the recipients of each message the SMTP server accepted
//   resend          the bodies of the requests the Resend stand-in received
//   fill FOLDER N SIZE  delivers N more messages of about SIZE bytes to FOLDER;
//                   answers their uids
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/mail_servers.h"
#include "../support/servers.h"

namespace {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_uids(const std::vector<std::uint32_t>& uids) {
  std::string out = "[";
  for (std::size_t i = 0; i < uids.size(); ++i) out += (i ? "," : "") + std::to_string(uids[i]);
  return out + "]";
}

std::string message(int n) {
  return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
         "@example.test>\r\nTo: ana@example.test\r\nSubject: Note " + std::to_string(n) +
         "\r\nDate: Mon, 7 Dec 2026 10:0" + std::to_string(n) +
         ":00 +0000\r\nMessage-ID: <note" + std::to_string(n) +
         "@example.test>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of note " +
         std::to_string(n) + ".\r\n";
}

// A message whose body is about `size` bytes of short lines.
std::string sized_message(int n, std::size_t size) {
  std::string body;
  const std::string line(70, 'a' + n % 26);
  while (body.size() < size) body += line + "\r\n";
  return "From: Filler <filler@example.test>\r\nTo: ana@example.test\r\nSubject: Filler " +
         std::to_string(n) + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

std::vector<std::uint32_t> fill(vb::test::Dovecot& dovecot, const std::string& user,
                                const std::string& args) {
  std::istringstream in(args);
  std::string folder;
  int count = 0;
  std::size_t size = 0;
  in >> folder >> count >> size;
  std::vector<std::uint32_t> uids;
  for (int n = 0; n < count; ++n) uids.push_back(dovecot.deliver(user, folder, sized_message(n, size)));
  return uids;
}

// A message in Archive with a CSV attachment (Latin-1, base64).
std::string attached_message() {
  return "From: Sender <sender@example.test>\r\nTo: ana@example.test\r\nSubject: Figures\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nThe figures are attached.\r\n"
         "--b\r\nContent-Type: text/csv; charset=iso-8859-1; name=\"notes.csv\"\r\n"
         "Content-Disposition: attachment; filename=\"notes.csv\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n"
         "bW9udGgsdG90YWwNCmphbnZpZXIsMTINCmbpdnJpZXIsMTQNCg==\r\n--b--\r\n";
}

}  // namespace

int main() {
  try {
    const auto& pki = vb::test::test_pki();
    vb::test::Dovecot dovecot({.rawlog = true});
    const std::string user = "ana", password = "ana-password";
    dovecot.add_user(user, password);
    std::vector<std::uint32_t> uids;
    for (int n = 1; n <= 3; ++n) uids.push_back(dovecot.deliver(user, "INBOX", message(n)));
    const std::uint32_t attached = dovecot.deliver(user, "Archive", attached_message());

    vb::test::SmtpServer smtp;
    vb::test::ResendServer resend("ok", "re_test_key");

    std::cout << "{\"imapsPort\":" << dovecot.imaps_port() << ",\"caCert\":"
              << json_string(pki.ca_cert.string()) << ",\"user\":" << json_string(user)
              << ",\"password\":" << json_string(password) << ",\"inbox\":" << json_uids(uids)
              << ",\"attached\":" << attached
              << ",\"smtpPort\":" << smtp.implicit_port() << ",\"smtpUser\":"
              << json_string(smtp.options().user) << ",\"smtpPassword\":"
              << json_string(smtp.options().password) << ",\"resendBase\":"
              << json_string(resend.base_url()) << ",\"resendKey\":\"re_test_key\"}"
              << std::endl;

    for (std::string line; std::getline(std::cin, line);) {
      if (line == "input") {
        std::cout << json_string(dovecot.client_input(user)) << std::endl;
      } else if (line.rfind("uids ", 0) == 0) {
        std::cout << json_uids(dovecot.uids(user, line.substr(5))) << std::endl;
      } else if (line.rfind("fill ", 0) == 0) {
        std::cout << json_uids(fill(dovecot, user, line.substr(5))) << std::endl;
      } else if (line == "smtp") {
        std::string out = "[";
        for (const auto& mail : smtp.received()) {
          std::string rcpts;
          for (const auto& r : mail.rcpt_tos) rcpts += (rcpts.empty() ? "" : ",") + json_string(r);
          out += (out.size() > 1 ? ",[" : "[") + rcpts + "]";
        }
        std::cout << out << "]" << std::endl;
      } else if (line == "resend") {
        std::string out = "[";
        for (const auto& request : resend.requests()) {
          out += (out.size() > 1 ? "," : "") + json_string(request.body);
        }
        std::cout << out << "]" << std::endl;
      } else {
        std::cout << "null" << std::endl;
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "test servers: " << e.what() << "\n";
    return 1;
  }
}
