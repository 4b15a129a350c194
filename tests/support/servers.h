// Real servers for tests, each a private instance on 127.0.0.1 with ports
// of its own, stopped when the object dies: the test PKI (a CA trusted
// through SSL_CERT_FILE), Dovecot for IMAP. (SMTP and Resend stand-ins live
// in mail_servers.h.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vb::test {

// Created once per process: a CA, a certificate for localhost/127.0.0.1, one
// for a wrong host name, and one signed by an untrusted CA. Sets
// SSL_CERT_FILE to the CA file for this process (children inherit it).
struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert, server_key;          // CN/SAN localhost, 127.0.0.1
  std::filesystem::path wrong_host_cert, wrong_host_key;  // SAN wrong.example
  std::filesystem::path untrusted_cert, untrusted_key;    // localhost, other CA
};
const TestPki& test_pki();

struct DovecotOptions {
  bool move = true;     // advertise MOVE
  bool uidplus = true;  // advertise UIDPLUS
  bool rawlog = false;  // record each connection's client input
  std::vector<std::string> hidden = {};  // further capabilities not to advertise ("SORT", ...)
};

// A private Dovecot: implicit-TLS and STARTTLS listeners on 127.0.0.1,
// passwd-file users, maildir storage with special-use folders Sent, Trash,
// Archive, Drafts, Junk.
class Dovecot {
 public:
  explicit Dovecot(DovecotOptions options = {});
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  std::uint16_t imaps_port() const;     // implicit TLS
  std::uint16_t starttls_port() const;  // plain, STARTTLS available

  // Adds a user with the standard folders (and any extra ones, created
  // empty); returns nothing, throws on failure.
  void add_user(const std::string& user, const std::string& password,
                const std::vector<std::string>& extra_folders = {});
  // Stores a message in a user's folder ("INBOX", "Trash", ...), with flags
  // such as "\\Seen"; returns its uid.
  std::uint32_t deliver(const std::string& user, const std::string& folder,
                        const std::string& message, const std::vector<std::string>& flags = {});
  // The uids currently in a folder, and each message's flags.
  std::vector<std::uint32_t> uids(const std::string& user, const std::string& folder);
  std::vector<std::string> flags(const std::string& user, const std::string& folder,
                                 std::uint32_t uid);
  // A message as doveadm prints it: its bytes, with line ends shown as LF.
  std::string message(const std::string& user, const std::string& folder, std::uint32_t uid);
  // Every command line clients sent so far (with rawlog enabled).
  std::string client_input(const std::string& user);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vb::test
