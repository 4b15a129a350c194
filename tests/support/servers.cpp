/*
 * Gives tests a throw-away certificate authority and private Dovecot servers, all driven through
 * the openssl, dovecot and doveadm command lines. The first Dovecot builds the shared PKI, then
 * makes its own root folder, writes a config with freshly picked ports, and spawns the server and
 * polls it until both listeners accept. Accounts, deliveries and queries then go through doveadm
 * with that same config, one at a time under the instance's mutex. A user must be added before
 * mail is delivered to it or its recorded input is read.
 */
#include "servers.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "process.h"

namespace vb::test {
namespace fs = std::filesystem;
namespace {

// `pattern` must end in six X characters, which mkdtemp replaces in place, so `path` holds the
// real name afterwards: "vbdv-XXXXXX" may become /tmp/vbdv-a1B2c3. mkdtemp creates the folder for
// its owner alone, hence the change of mode that follows.
fs::path make_temp_dir(const char* pattern) {
  std::string path = std::string("/tmp/") + pattern;
  if (!mkdtemp(path.data())) throw std::runtime_error("mkdtemp " + path + " failed");
  // Dovecot's unprivileged processes (nobody, dovecot) must reach what is inside.
  chmod(path.c_str(), 0755);
  return path;
}

// Replaces the whole file. start() relies on this when it writes the config again with new ports.
// A path that cannot be opened throws.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that does not exist reads as an empty string, so error messages can include logs that
// Dovecot may not have created yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Issues a certificate for `sans` signed by the CA in `ca`/`ca_key`.
void issue_cert(const fs::path& dir, const std::string& name, const std::string& cn,
                const std::string& sans, const fs::path& ca, const fs::path& ca_key) {
  fs::path key = dir / (name + ".key"), csr = dir / (name + ".csr"), ext = dir / (name + ".ext");
  write_file(ext, "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\nsubjectAltName=" + sans + "\n");
  // -nodes leaves the key unencrypted, so Dovecot can load it without a passphrase.
  run_checked({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
               "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
               csr.string(), "-subj", "/CN=" + cn});
  // -CAcreateserial makes the CA's serial number file when there is none yet, so the first
  // certificate needs no preparation.
  run_checked({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.string(), "-CAkey",
               ca_key.string(), "-CAcreateserial", "-days", "3650", "-extfile", ext.string(),
               "-out", (dir / (name + ".pem")).string()});
}

// Makes a self-signed root as name.key and name.pem. CA:TRUE and keyCertSign are what let
// verifiers accept it as the issuer of other certificates.
void make_ca(const fs::path& dir, const std::string& name, const std::string& cn) {
  run_checked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
               "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(),
               "-days", "3650", "-subj", "/CN=" + cn, "-addext",
               "basicConstraints=critical,CA:TRUE", "-addext",
               "keyUsage=critical,keyCertSign,cRLSign"});
}

// Both CAs must exist before the first issue_cert call, which signs with their files.
TestPki build_pki() {
  TestPki pki;
  pki.dir = make_temp_dir("vbpki-XXXXXX");
  make_ca(pki.dir, "ca", "Vornel Test CA");
  make_ca(pki.dir, "other-ca", "Untrusted Test CA");
  fs::path ca = pki.dir / "ca.pem", ca_key = pki.dir / "ca.key";
  issue_cert(pki.dir, "server", "localhost", "DNS:localhost,IP:127.0.0.1", ca, ca_key);
  // Signed by the trusted CA, so the host name is the one thing a client can reject here.
  issue_cert(pki.dir, "wrong-host", "wrong.example", "DNS:wrong.example", ca, ca_key);
  // Carries the same names as the good server certificate and differs in its issuer, so a
  // rejection here comes from the chain and not from the host name.
  issue_cert(pki.dir, "untrusted", "localhost", "DNS:localhost,IP:127.0.0.1",
             pki.dir / "other-ca.pem", pki.dir / "other-ca.key");
  // openssl writes private keys readable by their owner alone. This opens the keys, certificates
  // and helper files to processes running under other users.
  for (const auto& entry : fs::directory_iterator(pki.dir)) chmod(entry.path().c_str(), 0644);
  pki.ca_cert = ca;
  pki.server_cert = pki.dir / "server.pem";
  pki.server_key = pki.dir / "server.key";
  pki.wrong_host_cert = pki.dir / "wrong-host.pem";
  pki.wrong_host_key = pki.dir / "wrong-host.key";
  pki.untrusted_cert = pki.dir / "untrusted.pem";
  pki.untrusted_key = pki.dir / "untrusted.key";
  // The third argument replaces a value already in the environment. OpenSSL reads SSL_CERT_FILE
  // when it loads its default trust store, so test_pki() has to run before the code under test
  // does that. Only ca.pem is named, which leaves other-ca untrusted.
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  setenv("CURL_CA_BUNDLE", ca.c_str(), 1);
  return pki;
}

// Dovecot advertises these after login when nothing is overridden (MOVE and
// UIDPLUS are removed on request).
const char* kCapabilities[] = {
    "IMAP4rev1", "SASL-IR",  "LOGIN-REFERRALS", "ID",          "ENABLE",    "IDLE",
    "SORT",      "THREAD=REFERENCES", "MULTIAPPEND", "UNSELECT", "CHILDREN",  "NAMESPACE",
    "UIDPLUS",   "LIST-EXTENDED", "I18NLEVEL=1", "CONDSTORE", "QRESYNC",   "ESEARCH",
    "ESORT",     "SEARCHRES", "WITHIN",     "CONTEXT=SEARCH", "LIST-STATUS", "BINARY",
    "MOVE",      "LITERAL+",  "SPECIAL-USE"};

// Joins the kept capabilities with single spaces. Names must match a whole entry exactly:
// "THREAD=REFERENCES" hides that entry, while "THREAD" hides nothing. With `move` off, the end of
// the line reads "BINARY LITERAL+ SPECIAL-USE".
std::string capability_line(const DovecotOptions& options) {
  std::string out;
  for (const char* cap : kCapabilities) {
    std::string c = cap;
    if ((c == "MOVE" && !options.move) || (c == "UIDPLUS" && !options.uidplus)) continue;
    if (std::find(options.hidden.begin(), options.hidden.end(), c) != options.hidden.end()) continue;
    out += (out.empty() ? "" : " ") + c;
  }
  return out;
}


}  // namespace

// The static is initialised by the first caller. Other threads arriving meanwhile wait for it, so
// they see finished files and the environment already set.
const TestPki& test_pki() {
  static const TestPki pki = [] {
    TestPki built = build_pki();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(test_pki().dir, ec);
    });
    return built;
  }();
  return pki;
}

// State of one server. `root` holds everything the instance writes, and `config` lies inside it.
// `imap` is the plain port offering STARTTLS, `imaps` the implicit TLS one, and `pid` is -1 while
// no child is running.
struct Dovecot::Impl {
  DovecotOptions options;
  fs::path root;
  fs::path config;
  std::uint16_t imaps = 0, imap = 0;
  pid_t pid = -1;
  // Serialises the doveadm work of the public methods. It is not recursive, so a method must not
  // hold it while calling another that takes it.
  std::mutex mutex;

  // Does not lock; the caller holds the mutex. Putting -c first ties the command to this instance
  // instead of a system-wide Dovecot: {"save", "-u", "ann"} runs as doveadm -c <config> save -u
  // ann.
  std::string doveadm(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"doveadm", "-c", config.string()});
    return run_checked(args, input);
  }

  std::string config_text() const;
  void start();
  void wait_ready();
};

// Writes the current ports into the text, so start() must pick them first. All state, log and mail
// paths lie below `root`, which keeps parallel instances apart.
std::string Dovecot::Impl::config_text() const {
  const TestPki& pki = test_pki();
  std::string r = root.string();
  std::ostringstream c;
  // A "<" before a path makes Dovecot read the setting's value from that file. Port 0 turns off
  // the POP3 and submission listeners, which would otherwise claim fixed ports and collide between
  // instances. "auto = subscribe" creates and subscribes a special-use folder when it is first
  // opened, which add_user depends on.
  c << "protocols = imap\n"
       "listen = 127.0.0.1\n"
       "base_dir = " << r << "/run\n"
       "state_dir = " << r << "/state\n"
       "instance_name = " << root.filename().string() << "\n"
       "log_path = " << r << "/dovecot.log\n"
       "ssl = yes\n"
       "ssl_cert = <" << pki.server_cert.string() << "\n"
       "ssl_key = <" << pki.server_key.string() << "\n"
       "ssl_min_protocol = TLSv1.2\n"
       "disable_plaintext_auth = no\n"
       "auth_mechanisms = plain login\n"
       "auth_verbose = yes\n"
       "mail_location = maildir:" << r << "/mail/%u\n"
       "mail_uid = nobody\n"
       "mail_gid = nogroup\n"
       "first_valid_uid = 1\n"
       "first_valid_gid = 1\n"
       "default_internal_user = dovecot\n"
       "default_login_user = dovenull\n"
       "login_trusted_networks =\n"
       "mail_plugins =\n"
       // Users live in passwd-TLS; %c is "secured" only on a TLS
       // connection, so a login that skipped STARTTLS finds no such user.
       "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
    << r << "/passwd-%c\n}\n"
       "userdb {\n  driver = static\n  args = allow_all_users=yes uid=nobody gid=nogroup home=" << r
    << "/home/%u\n}\n"
       "service imap-login {\n"
       "  inet_listener imap {\n    address = 127.0.0.1\n    port = " << imap << "\n  }\n"
       "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << imaps
    << "\n    ssl = yes\n  }\n}\n"
       "service pop3-login {\n  inet_listener pop3 {\n    port = 0\n  }\n"
       "  inet_listener pop3s {\n    port = 0\n  }\n}\n"
       "service submission-login {\n  inet_listener submission {\n    port = 0\n  }\n}\n"
       "service lmtp {\n  unix_listener lmtp {\n    mode = 0600\n  }\n}\n"
       "namespace inbox {\n  inbox = yes\n  separator = /\n"
       "  mailbox Drafts {\n    special_use = \\Drafts\n    auto = subscribe\n  }\n"
       "  mailbox Sent {\n    special_use = \\Sent\n    auto = subscribe\n  }\n"
       "  mailbox Trash {\n    special_use = \\Trash\n    auto = subscribe\n  }\n"
       "  mailbox Archive {\n    special_use = \\Archive\n    auto = subscribe\n  }\n"
       "  mailbox Junk {\n    special_use = \\Junk\n    auto = subscribe\n  }\n}\n";
  // imap_capability replaces Dovecot's whole list, so hiding one entry means spelling out all the
  // others. With nothing to hide, the setting is left out and Dovecot advertises its own list.
  if (!options.move || !options.uidplus || !options.hidden.empty()) {
    c << "protocol imap {\n  imap_capability = " << capability_line(options) << "\n}\n";
  }
  // The recordings go to one folder per user, which add_user creates and client_input reads.
  if (options.rawlog) c << "rawlog_dir = " << r << "/rawlog/%u\n";
  return c.str();
}

void Dovecot::Impl::start() {
  for (const char* sub : {"run", "state", "mail", "home", "rawlog"}) {
    fs::create_directories(root / sub);
  }
  // The config runs mail processes as nobody:nogroup, and they must be able to create each user's
  // folders below mail and home.
  chown((root / "mail").c_str(), 65534, 65534);
  chown((root / "home").c_str(), 65534, 65534);
  write_file(root / "passwd-TLS", "");
  // The passdb path ends in "passwd-" when %c expands to nothing. This file exists and stays
  // empty, so such a login gets "no such user" rather than a lookup error.
  write_file(root / "passwd-", "");
  chmod((root / "passwd-TLS").c_str(), 0644);
  chmod((root / "passwd-").c_str(), 0644);
  // Another process can take a port between the moment it is found free and Dovecot's bind. Each
  // attempt therefore picks new ports and rewrites the config; the third failure (attempt 2) is
  // passed on to the caller.
  for (int attempt = 0;; ++attempt) {
    imap = free_loopback_port();
    imaps = free_loopback_port();
    write_file(config, config_text());
    // -F keeps Dovecot in the foreground as a direct child, so waitpid can watch this pid and
    // stopping it stops the server.
    pid = spawn_background({"dovecot", "-F", "-c", config.string()},
                           (root / "master.log").string());
    try {
      wait_ready();
      return;
    } catch (const std::exception&) {
      stop_background(pid);
      pid = -1;
      if (attempt == 2) throw;
    }
  }
}

// Polls every 50 ms for up to 20 seconds, and throws with the logs in the message when Dovecot
// exits early or time runs out.
void Dovecot::Impl::wait_ready() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns 0 while the child runs. When it returns the pid, the child has been reaped
    // and the number may be reused, so it is forgotten at once.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      throw std::runtime_error("dovecot exited: " + read_file(root / "master.log") +
                               read_file(root / "dovecot.log"));
    }
    // Both listeners must accept, since a test may connect to either as soon as the constructor
    // returns.
    if (fs::exists(root / "run" / "master.pid") && loopback_port_open(imap) &&
        loopback_port_open(imaps)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("dovecot did not start: " + read_file(root / "dovecot.log"));
}

// The PKI comes first, so the certificate files exist and the child inherits the changed
// environment. The constructor returns only once the server accepts connections.
Dovecot::Dovecot(DovecotOptions options) : impl_(std::make_unique<Impl>()) {
  test_pki();
  impl_->options = options;
  impl_->root = make_temp_dir("vbdv-XXXXXX");
  impl_->config = impl_->root / "dovecot.conf";
  impl_->start();
}

// The server is stopped before its folder goes, as it would otherwise still be writing there. The
// error_code overload keeps a failed removal from throwing out of the destructor.
Dovecot::~Dovecot() {
  if (!impl_) return;
  stop_background(impl_->pid);
  std::error_code ec;
  fs::remove_all(impl_->root, ec);
}

std::uint16_t Dovecot::imaps_port() const { return impl_->imaps; }
std::uint16_t Dovecot::starttls_port() const { return impl_->imap; }

void Dovecot::add_user(const std::string& user, const std::string& password,
                       const std::vector<std::string>& extra_folders) {
  std::lock_guard lock(impl_->mutex);
  {
    // The inner block closes the file, so the line is written out before the wait begins. At 12.40
    // s on the clock, that wait ends at 13.02 s. The fields after the password stay empty because
    // the static userdb supplies uid, gid and home. A colon separates fields, so neither name nor
    // password may contain one.
    std::ofstream out(impl_->root / "passwd-TLS", std::ios::app);
    out << user << ":{PLAIN}" << password << "::::::\n";
  }
  // Dovecot looks at the users file at most once per second of its clock:
  // a login in the second of a lookup made before this write would not see
  // the new user. Waiting for the next second makes the next lookup reread it.
  std::this_thread::sleep_until(
      std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()) +
      std::chrono::milliseconds(20));
  // Recordings are written by the user's mail process, which runs as nobody and so needs to own
  // this folder.
  fs::path raw = impl_->root / "rawlog" / user;
  fs::create_directories(raw);
  chown(raw.c_str(), 65534, 65534);
  std::vector<std::string> args = {"mailbox", "create", "-s", "-u", user};
  for (const char* f : {"Drafts", "Sent", "Trash", "Archive", "Junk"}) {
    std::vector<std::string> one = {"mailbox", "status", "-u", user, "messages", f};
    impl_->doveadm(one);  // opening an auto folder creates it
  }
  if (extra_folders.empty()) return;
  args.insert(args.end(), extra_folders.begin(), extra_folders.end());
  impl_->doveadm(args);
}

// Flow format prints one "uid=7" line per message; lines without that key are skipped. The result
// is sorted ascending, which deliver needs to find the newest message at the end. An empty folder
// gives an empty vector.
std::vector<std::uint32_t> Dovecot::uids(const std::string& user, const std::string& folder) {
  std::lock_guard lock(impl_->mutex);
  std::string out =
      impl_->doveadm({"-f", "flow", "fetch", "-u", user, "uid", "mailbox", folder, "all"});
  std::vector<std::uint32_t> result;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    auto pos = line.find("uid=");
    if (pos != std::string::npos) result.push_back(std::stoul(line.substr(pos + 4)));
  }
  std::sort(result.begin(), result.end());
  return result;
}

// doveadm save does not report the new uid, so it is found by comparing the folder before and
// after. IMAP uids only grow within a folder: {1, 2} becoming {1, 2, 3} yields 3, and an empty
// folder becoming {1} yields 1. An unchanged highest uid means nothing was stored, and throws.
std::uint32_t Dovecot::deliver(const std::string& user, const std::string& folder,
                               const std::string& message,
                               const std::vector<std::string>& flags) {
  std::vector<std::uint32_t> before = uids(user, folder);
  {
    // Locked for the save alone, because uids() before and after takes the same mutex itself.
    std::lock_guard lock(impl_->mutex);
    impl_->doveadm({"save", "-u", user, "-m", folder}, message);
  }
  std::vector<std::uint32_t> after = uids(user, folder);
  if (after.empty() || (!before.empty() && after.back() == before.back())) {
    throw std::runtime_error("deliver: no new message in " + folder);
  }
  std::uint32_t uid = after.back();
  if (!flags.empty()) {
    std::string joined;
    // doveadm expects all flags as one argument separated by spaces, such as "\Seen \Flagged".
    for (const auto& f : flags) joined += (joined.empty() ? "" : " ") + f;
    std::lock_guard lock(impl_->mutex);
    impl_->doveadm({"flags", "add", "-u", user, joined, "mailbox", folder, "uid",
                    std::to_string(uid)});
  }
  return uid;
}

std::vector<std::string> Dovecot::flags(const std::string& user, const std::string& folder,
                                        std::uint32_t uid) {
  std::lock_guard lock(impl_->mutex);
  std::string out = impl_->doveadm({"-f", "flow", "fetch", "-u", user, "flags", "mailbox",
                                    folder, "uid", std::to_string(uid)});
  std::vector<std::string> result;
  auto pos = out.find("flags=");
  // An unknown uid prints no record and gives an empty list, the same result as a message without
  // flags.
  if (pos == std::string::npos) return result;
  // Cuts from behind "flags=" to the line end. For "flags=\Seen \Flagged" with pos 0 and the line
  // feed at 20, that is 14 characters from offset 6. Without a line feed the count is huge and
  // substr takes the rest.
  std::istringstream words(out.substr(pos + 6, out.find('\n', pos) - pos - 6));
  std::string w;
  while (words >> w) result.push_back(w);
  return result;
}

std::string Dovecot::message(const std::string& user, const std::string& folder,
                             std::uint32_t uid) {
  std::lock_guard lock(impl_->mutex);
  std::string out = impl_->doveadm({"-f", "pager", "fetch", "-u", user, "text", "mailbox",
                                    folder, "uid", std::to_string(uid)});
  const std::string head = "text:\n";
  // rfind with position 0 matches at the very start only, so a "text:" line inside the message
  // stays.
  if (out.rfind(head, 0) == 0) out.erase(0, head.size());
  // The pager format closes each record with a form feed line.
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\f\n") == 0) out.resize(out.size() - 2);
  return out;
}

// Joins the client side of all the user's recorded connections, one file after the other. Without
// a recording folder the result is empty.
std::string Dovecot::client_input(const std::string& user) {
  std::lock_guard lock(impl_->mutex);
  fs::path dir = impl_->root / "rawlog" / user;
  std::vector<fs::path> files;
  if (fs::exists(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".in") files.push_back(entry.path());
    }
  }
  // directory_iterator has no defined order, so sorting by name makes the result repeatable.
  std::sort(files.begin(), files.end());
  // Each recorded line starts with "<seconds>.<micros> "; drop that stamp.
  std::string all;
  for (const auto& f : files) {
    std::istringstream lines(read_file(f));
    std::string line;
    while (std::getline(lines, line)) {
      std::size_t i = 0;
      while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.')) ++i;
      // "1700000000.123456 a1 NOOP" becomes "a1 NOOP". Without a space right after the digits the
      // line is kept whole. getline splits at the line feed, so a carriage return sent by the
      // client stays in the text.
      if (i > 0 && i < line.size() && line[i] == ' ') line.erase(0, i + 1);
      all += line + "\n";
    }
  }
  return all;
}

}  // namespace vb::test
