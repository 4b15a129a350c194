#include "fake_imap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "servers.h"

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
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  SSL_CTX* ctx = nullptr;

  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  std::vector<std::thread> threads;
  std::vector<int> fds;
  std::vector<Command> log;
  int accepted = 0;

  ~Impl() {
    if (ctx) SSL_CTX_free(ctx);
  }

  void accept_loop();
  void serve(int fd, int index);
};

namespace {

// One connection's byte stream: plain socket or TLS over it.
class Conn {
 public:
  Conn(int fd, SSL_CTX* ctx) : fd_(fd), ctx_(ctx) {}
  ~Conn() {
    if (ssl_) SSL_free(ssl_);
  }
  bool start_tls() {
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }
  bool send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      int n = ssl_ ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                   : static_cast<int>(::send(fd_, bytes.data() + done, bytes.size() - done,
                                             MSG_NOSIGNAL));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads one line without CRLF; false when the peer is gone.
  bool read_line(std::string& line) {
    line.clear();
    for (;;) {
      std::size_t eol = buffer_.find("\r\n");
      if (eol != std::string::npos) {
        line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 2);
        return true;
      }
      if (!fill()) return false;
    }
  }
  bool read_exact(std::size_t n, std::string& out) {
    while (buffer_.size() < n) {
      if (!fill()) return false;
    }
    out.append(buffer_, 0, n);
    buffer_.erase(0, n);
    return true;
  }

 private:
  bool fill() {
    char buf[16384];
    int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf)
                 : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

// Reads one command, inlining literals; answers "+ go ahead" for
// synchronizing ones.
bool read_command(Conn& conn, std::string& command) {
  std::string line;
  if (!conn.read_line(line)) return false;
  command = line;
  std::size_t size = 0;
  bool sync = false;
  while (literal_at_end(line, size, sync)) {
    if (sync && !conn.send("+ go ahead\r\n")) return false;
    std::string literal;
    if (!conn.read_exact(size, literal) || !conn.read_line(line)) return false;
    command += "\r\n" + literal + line;
  }
  return true;
}

}  // namespace

void FakeImap::Impl::accept_loop() {
  while (!stopping) {
    pollfd p{listen_fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex);
    if (stopping) {
      close(fd);
      break;
    }
    fds.push_back(fd);
    int index = accepted++;
    threads.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void FakeImap::Impl::serve(int fd, int index) {
  // The peer sees the connection end as soon as the script is done with it.
  struct Hangup {
    int fd;
    ~Hangup() { shutdown(fd, SHUT_RDWR); }
  } hangup{fd};
  Conn conn(fd, ctx);
  auto stall = [this] {
    std::unique_lock lock(mutex);
    stopped_cv.wait(lock, [this] { return stopping.load(); });
  };
  if (options.tls && !conn.start_tls()) return;
  if (options.stall_greeting) return stall();
  if (!conn.send(options.greeting)) return;
  std::string line;
  while (!stopping && read_command(conn, line)) {
    Command command = parse_command(index, line);
    {
      std::lock_guard lock(mutex);
      log.push_back(command);
    }
    Reply reply = options.script(command);
    if (!conn.send(reply.bytes)) return;
    switch (reply.action) {
      case Action::Keep:
        break;
      case Action::Close:
        return;
      case Action::Stall:
        return stall();
      case Action::StartTls:
        if (!conn.start_tls()) return;
        break;
      case Action::Endless: {
        const std::string chunk(65536, 'x');
        while (!stopping && conn.send(chunk)) {
        }
        return;
      }
    }
  }
}

FakeImap::FakeImap() : FakeImap(Options{}) {}

FakeImap::FakeImap(Options options) : impl_(std::make_shared<Impl>()) {
  signal(SIGPIPE, SIG_IGN);  // a peer that went away is an error value, not a signal
  if (!options.script) options.script = &FakeImap::standard_reply;
  if (options.cert.empty()) {
    options.cert = test_pki().server_cert;
    options.key = test_pki().server_key;
  }
  impl_->options = std::move(options);
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  if (!impl_->ctx ||
      SSL_CTX_use_certificate_chain_file(impl_->ctx, impl_->options.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->ctx, impl_->options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("fake imap: cannot load " + impl_->options.cert.string());
  }
  impl_->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (impl_->listen_fd < 0 ||
      bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(impl_->listen_fd, 16) != 0 ||
      getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fake imap: cannot listen: " + std::string(strerror(errno)));
  }
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

FakeImap::~FakeImap() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Unblocks every connection thread waiting in a read or a write.
    for (int fd : impl_->fds) shutdown(fd, SHUT_RDWR);
  }
  impl_->stopped_cv.notify_all();
  impl_->acceptor.join();
  for (auto& t : impl_->threads) t.join();
  for (int fd : impl_->fds) close(fd);
  close(impl_->listen_fd);
}

std::uint16_t FakeImap::port() const { return impl_->port; }

int FakeImap::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::vector<FakeImap::Command> FakeImap::commands() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

FakeImap::Reply FakeImap::standard_reply(const Command& c) {
  const std::string ok = c.tag + " OK " + c.name + " completed\r\n";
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
  if (c.name == "UID SEARCH") return Reply::keep("* SEARCH\r\n" + ok);
  if (c.name == "LOGOUT") return Reply::close("* BYE bye\r\n" + ok);
  return Reply::keep(ok);
}

}  // namespace vb::test
