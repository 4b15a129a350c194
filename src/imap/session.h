// ImapSession: one IMAP connection, always ending up under TLS (from the
// first byte, or after STARTTLS on the same TCP stream), with a command
// runner that tags each command and reads responses through the parser until
// the tagged reply. connect_and_login opens and logs in a session.
// Thread-safety: one operation at a time (the pool's slot lock ensures it);
// the coroutines may resume on any runtime thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "imap/operations.h"
#include "imap/protocol.h"
#include "imap/settings.h"

namespace vb {

class ImapSession {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  struct Reply {
    std::vector<imap::Response> untagged;  // every untagged response, in order
    imap::Response tagged;                 // the final OK
  };

  // A session over a connected socket that has not started TLS yet.
  ImapSession(std::shared_ptr<boost::asio::ssl::context> context, Socket socket);
  ~ImapSession();
  ImapSession(const ImapSession&) = delete;
  ImapSession& operator=(const ImapSession&) = delete;

  // Runs the TLS client handshake for `host` (SNI and name check).
  // Fails with kind tls (set-up) or imap "tls handshake: {cause}".
  Task<Status> start_tls(std::string host);

  // Sends "{tag} {command}" and reads up to its tagged reply. A NO or BAD
  // reply fails with its status line as the cause; a closed connection or an
  // unreadable response fails too and leaves the session broken. All failures
  // are kind imap. The command text must not hold CR, LF or NUL.
  Task<Result<Reply>> run(std::string command);

  // Like run, for a command line ending in a literal marker "{n}": waits for
  // the continuation request, then sends `literal` and CRLF.
  Task<Result<Reply>> run_with_literal(std::string command, std::string literal);

  // Bytes the parser holds beyond the last response handed out.
  std::size_t pending_bytes() const { return parser_.buffered(); }
  bool broken() const { return broken_; }

 private:
  Task<Result<imap::Response>> read_response();
  Task<Status> write_all(std::string bytes);
  Task<Result<imap::Response>> read_until_tagged(std::string tag, Reply& reply,
                                                 bool stop_at_continuation);
  Err<BridgeError> broken_with(std::string cause);

  std::shared_ptr<boost::asio::ssl::context> context_;
  boost::asio::ssl::stream<Socket> stream_;
  bool tls_ = false;
  bool broken_ = false;
  std::uint64_t next_tag_ = 1;
  imap::ResponseParser parser_;
  std::string bye_;  // text of an untagged BYE, for the closing error
};

// Opens a session for the settings and logs in: refuses security None,
// connects, runs STARTTLS when asked, the TLS handshake, then LOGIN.
Task<Result<std::unique_ptr<ImapSession>>> connect_and_login(ImapSettings settings);

}  // namespace vb
