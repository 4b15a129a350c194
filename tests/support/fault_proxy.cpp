/*
 * Relays IMAP between a client and a local server, ending TLS on both sides so that it can read
 * the commands, and drops the connection at a chosen command or at that command's tagged reply. An
 * acceptor thread starts one relay thread per client; each thread connects upstream and pumps both
 * directions through a Splitter, which keeps literal data from being mistaken for commands. The
 * fault strikes once per proxy, whichever connection meets it first. Sockets stay open until the
 * destructor has joined the threads.
 */
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "servers.h"

namespace vb::test {
namespace {

bool starts_with_ci(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The size of a literal announced at the end of a line ("{12}" or "{12+}").
std::size_t literal_size(const std::string& line) {
  // Needs a line that still has its CRLF, as feed produces; a shorter string would make the
  // subtraction wrap. A result of 0 means both "no literal" and an empty one, and in either case
  // the next bytes are read as a line.
  std::string body = line.substr(0, line.size() - 2);  // without CRLF
  if (body.empty() || body.back() != '}') return 0;
  const std::size_t open = body.rfind('{');
  if (open == std::string::npos) return 0;
  std::string digits = body.substr(open + 1, body.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.pop_back();
  if (digits.empty() || digits.size() > 9) return 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  }
  return std::stoul(digits);
}

// Splits one direction's bytes into lines (with their CRLF) and literal
// bytes, which are handed out as they come and never read as lines.
class Splitter {
 public:
  struct Piece {
    std::string bytes;
    bool line = false;
  };

  // Returns what can be decided so far and keeps an unfinished line in the buffer for the next
  // call. Given "a1 APPEND INBOX {5}", CRLF and "hel", it returns the line and the piece "hel",
  // and literal_left_ stays at 2, so the next two bytes are literal data too.
  std::vector<Piece> feed(const char* data, std::size_t n) {
    buffer_.append(data, n);
    std::vector<Piece> out;
    for (;;) {
      if (literal_left_ > 0) {
        if (buffer_.empty()) break;
        const std::size_t take = std::min(literal_left_, buffer_.size());
        out.push_back({buffer_.substr(0, take), false});
        buffer_.erase(0, take);
        literal_left_ -= take;
        continue;
      }
      const std::size_t eol = buffer_.find("\r\n");
      if (eol == std::string::npos) break;
      Piece line{buffer_.substr(0, eol + 2), true};
      buffer_.erase(0, eol + 2);
      literal_left_ = literal_size(line.bytes);
      out.push_back(std::move(line));
    }
    return out;
  }

 private:
  std::string buffer_;
  std::size_t literal_left_ = 0;
};

// The tag and the rest of a command line, without CRLF.
std::pair<std::string, std::string> tag_and_rest(const std::string& line) {
  const std::string body = line.substr(0, line.size() - 2);
  const std::size_t blank = body.find(' ');
  if (blank == std::string::npos) return {body, ""};
  return {body.substr(0, blank), body.substr(blank + 1)};
}

// What the connections of one proxy share.
struct Shared {
  // Without a value the proxy only relays.
  std::optional<FaultProxy::Fault> fault;
  std::atomic<bool> stopping{false};
  // Cleared by the connection that takes the fault; later connections, such as a client's retry,
  // are then relayed untouched.
  std::atomic<bool> armed{true};
  std::atomic<bool> fired{false};
};

}  // namespace

// Keeps each accepted and upstream socket in fds until the end. The mutex guards fds and threads,
// which the acceptor, the relay threads and the destructor touch.
struct FaultProxy::Impl {
  std::uint16_t upstream = 0;
  Shared shared;
  int listen_fd = -1;
  std::uint16_t port = 0;
  SSL_CTX* ctx = nullptr;           // towards the client
  SSL_CTX* upstream_ctx = nullptr;  // towards the server
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> threads;
  std::vector<int> fds;

  // Also runs when the FaultProxy constructor throws, so a context made before the failure is
  // still freed.
  ~Impl() {
    if (ctx) SSL_CTX_free(ctx);
    if (upstream_ctx) SSL_CTX_free(upstream_ctx);
  }

  void accept_loop();
  void relay(int client_fd);
  int connect_upstream();
  void remember(int fd) {
    std::lock_guard lock(mutex);
    fds.push_back(fd);
  }
};

namespace {

// Writes all bytes; false when the peer is gone.
bool write_all(SSL* ssl, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One relayed connection, TLS on both sides.
class Relay {
 public:
  Relay(SSL* client, int client_fd, SSL* server, int server_fd, Shared& proxy)
      : ssl_(client), server_ssl_(server), client_(client_fd), server_(server_fd), proxy_(proxy) {}

  void run();

 private:
  bool from_client();
  bool from_server();
  bool to_client(const std::string& bytes);
  bool to_server(const std::string& bytes);
  // Ends the connection: the server side at once, the client side after
  // what was already sent has gone out.
  void cut();
  // The exchange succeeds for a single caller, so two connections that reach the fault together
  // cannot both be cut.
  bool takes_fault() {
    bool expected = true;
    return proxy_.armed.compare_exchange_strong(expected, false);
  }

  SSL* ssl_;
  SSL* server_ssl_;
  int client_, server_;
  Shared& proxy_;
  Splitter commands_, replies_;
  std::string watched_tag_;  // the tag whose reply the fault waits for
  bool cut_ = false;
};

void Relay::run() {
  while (!proxy_.stopping && !cut_) {
    pollfd p[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
    // OpenSSL may hold decrypted bytes that it has already taken off the socket. poll would not
    // report them, and the relay could wait for traffic that has already arrived.
    const bool buffered = SSL_pending(ssl_) > 0 || SSL_pending(server_ssl_) > 0;
    // The 100 ms limit lets the loop notice stopping on an idle connection.
    if (!buffered && poll(p, 2, 100) <= 0) continue;
    if ((SSL_pending(ssl_) > 0 || p[0].revents != 0) && !from_client()) return;
    if (!cut_ && (SSL_pending(server_ssl_) > 0 || p[1].revents != 0) && !from_server()) return;
  }
}

bool Relay::from_client() {
  char buf[16384];
  const int n = SSL_read(ssl_, buf, sizeof buf);
  if (n <= 0) return false;
  for (auto& piece : commands_.feed(buf, static_cast<std::size_t>(n))) {
    const FaultProxy::Fault* fault = proxy_.fault ? &*proxy_.fault : nullptr;
    // While a reply is being watched for, further commands pass unchecked, so the watched tag is
    // not replaced by a later one.
    if (piece.line && fault && watched_tag_.empty()) {
      auto [tag, rest] = tag_and_rest(piece.bytes);
      // The match is a prefix without regard to case: a fault on "UID MOVE" hits "a7 uid move 5
      // Trash".
      if (starts_with_ci(rest, fault->command)) {
        if (fault->at == FaultProxy::At::Reply) {
          // Only looks at armed without clearing it, as the fault is taken when the reply comes.
          // The command itself still goes to the server below.
          if (proxy_.armed) watched_tag_ = tag;
        } else if (takes_fault()) {
          // With forward set the server receives the command line but the client never hears the
          // outcome; otherwise the server does not see it. Pieces left over from this read are
          // dropped in both cases.
          if (fault->forward) to_server(piece.bytes);
          cut();
          return false;
        }
      }
    }
    if (!to_server(piece.bytes)) return false;
  }
  return true;
}

bool Relay::from_server() {
  char buf[16384];
  const int n = SSL_read(server_ssl_, buf, sizeof buf);
  if (n <= 0) return false;
  for (auto& piece : replies_.feed(buf, static_cast<std::size_t>(n))) {
    // The blank after the tag keeps "a1" from matching "a10". Untagged lines before the tagged one
    // have already gone to the client. If another connection took the fault meanwhile, the reply
    // is passed on as usual.
    if (piece.line && !watched_tag_.empty() &&
        piece.bytes.rfind(watched_tag_ + " ", 0) == 0 && takes_fault()) {
      if (proxy_.fault->forward) to_client(piece.bytes);
      cut();
      return false;
    }
    if (!to_client(piece.bytes)) return false;
  }
  return true;
}

bool Relay::to_client(const std::string& bytes) { return write_all(ssl_, bytes); }

bool Relay::to_server(const std::string& bytes) { return write_all(server_ssl_, bytes); }

void Relay::cut() {
  cut_ = true;
  // Set before either socket is shut down, so a test that sees the connection drop already finds
  // fired() true.
  proxy_.fired = true;
  shutdown(server_, SHUT_RDWR);
  // No TLS close_notify: the client sees the stream end as a dropped
  // connection. Reading on until it hangs up keeps the kernel from
  // answering its later bytes with a reset that could discard ours.
  shutdown(client_, SHUT_WR);
  char buf[4096];
  // At most 50 rounds of up to 100 ms, so a client that never hangs up holds the thread for about
  // five seconds. The bytes are thrown away, so they are read raw instead of through TLS.
  for (int waited = 0; waited < 50 && !proxy_.stopping; ++waited) {
    pollfd p{client_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (recv(client_, buf, sizeof buf, 0) <= 0) break;
  }
}

}  // namespace

int FaultProxy::Impl::connect_upstream() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Recorded before connecting, so the destructor closes it even if the connection fails.
  remember(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(upstream);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd;
}

void FaultProxy::Impl::relay(int client_fd) {
  const int server_fd = connect_upstream();
  if (server_fd < 0) return;
  SSL* server = SSL_new(upstream_ctx);
  SSL_set_fd(server, server_fd);
  SSL_set_tlsext_host_name(server, "localhost");
  // Together with SSL_VERIFY_PEER on the context, this makes the handshake fail unless the
  // server's certificate is valid for localhost.
  SSL_set1_host(server, "localhost");
  SSL* client = SSL_new(ctx);
  SSL_set_fd(client, client_fd);
  // The server side goes first: if it fails, the client gets no completed handshake either.
  if (SSL_connect(server) == 1 && SSL_accept(client) == 1) {
    Relay(client, client_fd, server, server_fd, shared).run();
  }
  SSL_free(client);
  SSL_free(server);
  // Shut down but not closed. The destructor still walks fds, and a number closed here could by
  // then belong to another socket. SSL_free does not close it either, since SSL_set_fd leaves the
  // descriptor with the caller.
  shutdown(client_fd, SHUT_RDWR);
  shutdown(server_fd, SHUT_RDWR);
}

void FaultProxy::Impl::accept_loop() {
  while (!shared.stopping) {
    pollfd p{listen_fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Checking stopping again under the lock leaves no gap: either the destructor finds this
    // socket in fds and shuts it down, or the flag is seen here and no thread is started.
    std::lock_guard lock(mutex);
    if (shared.stopping) {
      close(fd);
      break;
    }
    fds.push_back(fd);
    threads.emplace_back([this, fd] { relay(fd); });
  }
}

FaultProxy::FaultProxy(std::uint16_t upstream_port, std::optional<Fault> fault)
    : impl_(std::make_shared<Impl>()) {
  // Applies to the whole process. Writing to a connection the peer has closed then returns an
  // error, which write_all reports as false, where the signal would end the test program.
  signal(SIGPIPE, SIG_IGN);
  impl_->upstream = upstream_port;
  impl_->shared.fault = std::move(fault);
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  const TestPki& pki = test_pki();
  if (!impl_->ctx ||
      SSL_CTX_use_certificate_chain_file(impl_->ctx, pki.server_cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->ctx, pki.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("fault proxy: cannot load " + pki.server_cert.string());
  }
  impl_->upstream_ctx = SSL_CTX_new(TLS_client_method());
  if (!impl_->upstream_ctx ||
      SSL_CTX_load_verify_locations(impl_->upstream_ctx, pki.ca_cert.c_str(), nullptr) != 1) {
    throw std::runtime_error("fault proxy: cannot load " + pki.ca_cert.string());
  }
  SSL_CTX_set_verify(impl_->upstream_ctx, SSL_VERIFY_PEER, nullptr);
  const LoopbackListener listener = listen_on_loopback("fault proxy");
  impl_->listen_fd = listener.fd;
  impl_->port = listener.port;
  // Started last, when the contexts, the fault and the listening socket are in place, since the
  // thread uses them without further checks.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

FaultProxy::~FaultProxy() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->shared.stopping = true;
    // Wakes relay threads blocked in a read or a handshake, which would otherwise hold up the
    // joins below.
    for (int fd : impl_->fds) shutdown(fd, SHUT_RDWR);
  }
  // The acceptor is joined first because it is what adds to threads; after that the list can be
  // walked without the lock. Descriptors are closed only when no thread can use them.
  impl_->acceptor.join();
  for (auto& t : impl_->threads) t.join();
  for (int fd : impl_->fds) close(fd);
  close(impl_->listen_fd);
}

std::uint16_t FaultProxy::port() const { return impl_->port; }

bool FaultProxy::fired() const { return impl_->shared.fired; }

}  // namespace vb::test
