// Windows body of enable_keepalive: SIO_KEEPALIVE_VALS turns keepalive on
// with the probe timing (Windows sends 10 probes before giving up).
#include <winsock2.h>
#include <mstcpip.h>

#include "net/connect.h"

namespace vb::net {

void enable_keepalive(boost::asio::ip::tcp::socket& socket) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = 60 * 1000;      // first probe after a minute of silence
  values.keepaliveinterval = 15 * 1000;  // then every 15 s
  DWORD returned = 0;
  // Best effort: the inactivity limit still bounds every wait.
  WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0,
           &returned, nullptr, nullptr);
}

}  // namespace vb::net
