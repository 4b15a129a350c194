/*
 * Accepts loopback connections and hands each one, on a thread of its own, to a handler that reads
 * and writes through a Connection. The constructor loads the certificate, opens the socket and
 * then starts the acceptor, which records descriptors and spawns the connection threads. Server
 * and connections share one Shared object, whose mutex, flag and condition variable carry the
 * order to stop. The destructor sets the flag, shuts the sockets down to wake blocked threads,
 * joins, and closes descriptors last.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "servers.h"

namespace vb::test {

// Held through shared_ptr by the server and its connections, so the TLS context lives until the
// last holder lets go. ctx is set before the acceptor starts and only read afterwards, so it needs
// no lock; stopping does.
struct LoopbackServer::Connection::Shared {
  SSL_CTX* ctx = nullptr;
  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopping = false;

  ~Shared() {
    if (ctx) SSL_CTX_free(ctx);
  }
  // Waits up to `pause`; false when the server began stopping meanwhile.
  bool wait(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    return !stopped_cv.wait_for(lock, pause, [this] { return stopping; });
  }
};

LoopbackServer::Connection::Connection(int fd, std::shared_ptr<Shared> shared)
    : fd_(fd), shared_(std::move(shared)) {}

LoopbackServer::Connection::~Connection() {
  // SSL_free leaves the descriptor open, because SSL_set_fd does not hand over ownership; the
  // server's destructor closes it.
  if (ssl_) SSL_free(ssl_);
}

bool LoopbackServer::Connection::start_tls() {
  ssl_ = SSL_new(shared_->ctx);
  SSL_set_fd(ssl_, fd_);
  return SSL_accept(ssl_) == 1;
}

bool LoopbackServer::Connection::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int n =
        ssl_
            ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
            : static_cast<int>(::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool LoopbackServer::Connection::send_slowly(const std::string& bytes, std::size_t piece,
                                             std::chrono::milliseconds pause) {
  // piece must be above zero, or the position never advances. Ten bytes with a piece of 4 go out
  // as 4, 4 and 2, and the pause follows the last piece too.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (!send(bytes.substr(at, piece)) || !shared_->wait(pause)) return false;
  }
  return true;
}

bool LoopbackServer::Connection::read_line(std::string& line) {
  line.clear();
  for (;;) {
    // One read can bring several lines or half of one; what follows the CRLF stays in buffer_ for
    // the next read_line or read_exact.
    std::size_t eol = buffer_.find("\r\n");
    if (eol != std::string::npos) {
      line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 2);
      return true;
    }
    if (!fill()) return false;
  }
}

// Appends to out, where read_line replaces its argument; a failure leaves out unchanged.
bool LoopbackServer::Connection::read_exact(std::size_t n, std::string& out) {
  while (buffer_.size() < n) {
    if (!fill()) return false;
  }
  out.append(buffer_, 0, n);
  buffer_.erase(0, n);
  return true;
}

void LoopbackServer::Connection::stall() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopped_cv.wait(lock, [this] { return shared_->stopping; });
}

bool LoopbackServer::Connection::fill() {
  char buf[16384];
  int n =
      ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

struct LoopbackServer::Impl {
  Handler handler;
  std::shared_ptr<Connection::Shared> shared = std::make_shared<Connection::Shared>();
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;
  std::vector<std::thread> threads;  // guarded by shared->mutex, as are fds and accepted
  std::vector<int> fds;
  int accepted = 0;

  void accept_loop();
  void serve(int fd, int index);
};

void LoopbackServer::Impl::accept_loop() {
  for (;;) {
    pollfd p{listen_fd, POLLIN, 0};
    int ready = poll(&p, 1, 100);
    int fd = ready > 0 ? accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    // Checking stopping and recording the descriptor under one lock leaves no gap: a new
    // connection is either in fds when the destructor shuts them down, or closed here.
    std::lock_guard lock(shared->mutex);
    if (shared->stopping) {
      if (fd >= 0) close(fd);
      return;
    }
    if (fd < 0) continue;
    fds.push_back(fd);
    int index = accepted++;
    threads.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

// Shuts fd down but does not close it: the number stays in fds, and once closed it could be reused
// for another socket, which the destructor would then shut down.
void LoopbackServer::Impl::serve(int fd, int index) {
  Connection conn(fd, shared);
  handler(conn, index);
  // The peer sees the connection end as soon as the handler is done with it.
  shutdown(fd, SHUT_RDWR);
}

LoopbackListener listen_on_loopback(const std::string& who) {
  LoopbackListener listener;
  listener.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // sin_port is zero, so bind lets the system pick a port and getsockname writes the choice back
  // into addr.
  if (listener.fd < 0 ||
      bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener.fd, 16) != 0 ||
      getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error(who + ": cannot listen: " + std::string(strerror(errno)));
  }
  listener.port = ntohs(addr.sin_port);
  return listener;
}

LoopbackServer::LoopbackServer(Handler handler, Options options) : impl_(std::make_unique<Impl>()) {
  signal(SIGPIPE, SIG_IGN);  // a peer that went away is an error value, not a signal
  if (options.cert.empty()) {
    options.cert = test_pki().server_cert;
    options.key = test_pki().server_key;
  }
  impl_->handler = std::move(handler);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  impl_->shared->ctx = ctx;
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, options.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("loopback server: cannot load " + options.cert.string());
  }
  const LoopbackListener listener = listen_on_loopback("loopback server");
  impl_->listen_fd = listener.fd;
  impl_->port = listener.port;
  // Started last, because a throw with the thread running would destroy a joinable std::thread and
  // end the process. The raw pointer stays valid, as the destructor joins before impl_ goes.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->stopping = true;
    // Unblocks every connection thread waiting in a read or a write.
    for (int fd : impl_->fds) shutdown(fd, SHUT_RDWR);
  }
  impl_->shared->stopped_cv.notify_all();
  // The acceptor goes first because it adds to threads and fds; after this join neither vector
  // grows, so both can be walked without the lock.
  impl_->acceptor.join();
  for (auto& t : impl_->threads) t.join();
  for (int fd : impl_->fds) close(fd);
  close(impl_->listen_fd);
}

std::uint16_t LoopbackServer::port() const { return impl_->port; }

int LoopbackServer::connections() const {
  std::lock_guard lock(impl_->shared->mutex);
  return impl_->accepted;
}

}  // namespace vb::test
