// A proxy on 127.0.0.1 in front of a test IMAP server that cuts the
// connection at a chosen line: when the client sends a given command, or
// when the server's tagged reply to it comes back, each either before or
// after the line is passed on. It ends TLS on both sides (towards the
// client with the test PKI's localhost certificate, towards the server's
// implicit-TLS port checked against the test CA), so it sees the lines in
// between; literals are passed through unread. The fault fires once, on the first
// connection that meets it; everything else is relayed untouched. One
// thread per connection; everything stops and joins when the object dies.
// The public methods are thread-safe.
//
//   FaultProxy proxy(dovecot.imaps_port(),
//                    FaultProxy::Fault{"UID COPY", FaultProxy::At::Reply, false});
//   ... point the account at 127.0.0.1:proxy.port() with security "ssl" ...
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vb::test {

class FaultProxy {
 public:
  enum class At {
    Command,  // the client's command line
    Reply,    // the server's tagged reply to that command
  };

  struct Fault {
    // The command's start after its tag, matched ignoring ASCII case
    // ("UID COPY", "APPEND").
    std::string command;
    At at = At::Reply;
    // Pass the line on before cutting (the client sees the server's answer,
    // or the server receives the command); otherwise it is dropped.
    bool forward = false;
  };

  FaultProxy(std::uint16_t upstream_port, std::optional<Fault> fault);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::uint16_t port() const;
  // Whether the fault has cut a connection.
  bool fired() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vb::test
