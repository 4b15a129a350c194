// A TCP server on 127.0.0.1 for scripted tests of faults that real servers
// will not produce: it accepts on a port of its own and runs a handler for
// each connection on a thread of its own. The handler talks through a
// Connection: plain bytes, TLS started when it chooses (with the test PKI's
// localhost certificate unless told otherwise), slow sending, and stalling
// until the server stops. Everything stops and joins when the object dies.
// port() and connections() are thread-safe.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vb::test {

// A listening TCP socket on 127.0.0.1 at a port the system chooses. Throws
// std::runtime_error with `who` in front when it cannot be set up.
struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};
LoopbackListener listen_on_loopback(const std::string& who);

class LoopbackServer {
 public:
  class Connection {
   public:
    // Runs the TLS server handshake on the connection; false when it fails.
    bool start_tls();
    // Each returns false once the peer went away or the server is stopping.
    bool send(const std::string& bytes);
    // Sends `piece` bytes at a time with `pause` after each piece.
    bool send_slowly(const std::string& bytes, std::size_t piece, std::chrono::milliseconds pause);
    bool read_line(std::string& line);  // one line, without its CRLF
    bool read_exact(std::size_t n, std::string& out);
    // Neither reads nor writes until the server stops.
    void stall();

   private:
    friend class LoopbackServer;
    struct Shared;
    Connection(int fd, std::shared_ptr<Shared> shared);
    ~Connection();
    bool fill();
    int fd_;
    std::shared_ptr<Shared> shared_;
    SSL* ssl_ = nullptr;
    std::string buffer_;
  };

  // Called with the connection and its index (0 for the first accepted).
  using Handler = std::function<void(Connection&, int)>;

  struct Options {
    // Certificate and key for start_tls; default to the test PKI's localhost pair.
    std::filesystem::path cert, key;
  };

  explicit LoopbackServer(Handler handler, Options options = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  int connections() const;  // accepted so far

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vb::test
