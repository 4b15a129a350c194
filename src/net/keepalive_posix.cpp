// POSIX body of enable_keepalive: SO_KEEPALIVE plus the Linux per-socket
// probe timing where the system has it.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "net/connect.h"

namespace vb::net {

namespace {
// First probe after a minute of silence, then every 15 s; 4 unanswered
// probes end the connection.
constexpr int kIdleSeconds = 60;
constexpr int kIntervalSeconds = 15;
constexpr int kProbes = 4;
}  // namespace

void enable_keepalive(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  socket.set_option(boost::asio::socket_base::keep_alive(true), ec);
  if (ec) return;  // best effort: the inactivity limit still bounds every wait
  int fd = socket.native_handle();
#ifdef TCP_KEEPIDLE
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kIdleSeconds, sizeof kIdleSeconds);
#endif
#ifdef TCP_KEEPINTVL
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kIntervalSeconds, sizeof kIntervalSeconds);
#endif
#ifdef TCP_KEEPCNT
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kProbes, sizeof kProbes);
#endif
}

}  // namespace vb::net
