// ImapSession: one IMAP connection, always ending up under TLS (from the
// first byte, or after STARTTLS on the same TCP stream), with a command
// runner that tags each command and reads responses through the parser until
// the tagged reply. connect_and_login opens and logs in a session. Every
// step is bounded: no byte for the inactivity limit while a reply is due (or
// a write that cannot proceed that long) closes the connection and fails the
// step with "no answer from the server within {N} s"; a literal that keeps
// arriving is progress and is never cut.
// Thread-safety: one operation at a time (the pool's slot lock ensures it);
// callers may resume on any runtime thread, while the session's own I/O runs
// on its strand.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "imap/operations.h"
#include "imap/protocol.h"
#include "imap/selection.h"
#include "imap/settings.h"
#include "net/watchdog.h"

namespace vb {

class ImapSession {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  struct Reply {
    std::vector<imap::Response> untagged;  // every untagged response, in order
    imap::Response tagged;                 // the final OK
  };

  // A session over a connected socket that has not started TLS yet; `idle`
  // is the inactivity limit of every step.
  ImapSession(std::shared_ptr<boost::asio::ssl::context> context, Socket socket,
              std::chrono::seconds idle);
  ~ImapSession();
  ImapSession(const ImapSession&) = delete;
  ImapSession& operator=(const ImapSession&) = delete;

  // Runs the TLS client handshake for `host` (SNI and name check).
  // Fails with kind tls (set-up) or imap "tls handshake: {cause}".
  Task<Status> start_tls(std::string host);

  // Sends "{tag} {command}" and reads up to its tagged reply. A NO or BAD
  // reply fails with its status line as the cause; a closed connection, an
  // unreadable response or an answer over the budget (imap::AnswerBudget)
  // fails too and leaves the session broken. All failures are kind imap.
  // The command text must not hold CR, LF or NUL.
  Task<Result<Reply>> run(std::string command);

  // Like run, for a command line ending in a literal marker "{n}": waits for
  // the continuation request, then sends `literal` and CRLF.
  Task<Result<Reply>> run_with_literal(std::string command, std::string literal);

  // An end that every step must also meet until it is cleared (a transfer
  // that must not be stretched). Set it only between steps.
  void set_deadline(std::optional<net::Deadline> deadline);

  // Replaces the limits on each command's answer (tests use small ones).
  void limit_answers(imap::AnswerBudget budget) { budget_ = budget; }

  // While alive, `progress` hears the bytes received so far (counted from
  // its start, total unknown) after each read, and at the end once more
  // with the total; an empty function listens to nothing.
  class ReadProgress {
   public:
    ReadProgress(ImapSession& session, UnitProgress progress) : session_(session) {
      session_.progress_ = std::move(progress);
      session_.received_ = 0;
    }
    ~ReadProgress() {
      if (session_.progress_ && session_.received_ > 0) {
        session_.progress_(session_.received_, session_.received_);
      }
      session_.progress_ = nullptr;
    }
    ReadProgress(const ReadProgress&) = delete;
    ReadProgress& operator=(const ReadProgress&) = delete;

   private:
    ImapSession& session_;
  };

  // Runs a command carrying literals (imap::CommandParts): after a line
  // ending in "{n}" waits for the continuation request before sending the
  // literal; "{n+}" literals go straight on. Fails like run.
  Task<Result<Reply>> run_parts(imap::CommandParts parts);

  // Like run, with every literal marker of the responses offered to `sink`
  // first: the literals it takes reach it as they arrive and are empty
  // strings in the reply.
  Task<Result<Reply>> run_streaming(std::string command, imap::LiteralSink& sink);

  // Bytes the parser holds beyond the last response handed out.
  std::size_t pending_bytes() const { return parser_.buffered(); }
  bool broken() const { return broken_; }
  // How many commands that may change mailbox state this session has begun
  // to send (imap::may_change_mailbox; an APPEND counts once its message
  // bytes go out). Whoever compares it before and after an operation knows
  // whether running that operation again could do something twice.
  std::uint64_t changes_sent() const { return changes_sent_; }
  // The mailbox this session has selected and its message count, as its own
  // commands and their answers tell (imap::selection_after). Forgotten while
  // a command is out and on any failure: only a command answered OK leaves a
  // selection behind, so a session whose state is uncertain has none.
  const std::optional<imap::Selection>& selection() const { return selection_; }
  // Whether `folder` (unquoted) is the selected mailbox; with `writable`,
  // only when it was opened read-write.
  bool has_selected(std::string_view folder, bool writable) const;
  // The capabilities a CAPABILITY command answered, kept for the session's
  // life: once logged in, a server's capabilities stay as they are.
  const std::optional<std::vector<std::string>>& capabilities() const { return capabilities_; }
  void remember_capabilities(std::vector<std::string> atoms) { capabilities_ = std::move(atoms); }

 private:
  // The bodies of the public steps; they run on strand_.
  Task<Status> start_tls_here(std::string host);
  Task<Result<Reply>> run_here(std::string command);
  Task<Result<Reply>> run_with_literal_here(std::string command, std::string literal);
  Task<Result<Reply>> run_parts_here(imap::CommandParts parts);

  Task<Result<imap::Response>> read_response();
  Task<Status> write_all(std::string bytes);
  Task<std::size_t> read_some(boost::asio::mutable_buffer buffer, boost::system::error_code& ec);
  Task<std::size_t> write_some(boost::asio::const_buffer buffer, boost::system::error_code& ec);
  Task<Result<imap::Response>> read_until_tagged(std::string tag, Reply& reply,
                                                 bool stop_at_continuation);
  Err<BridgeError> broken_with(std::string cause);
  // Brackets one command for the selection: forgets it when the command
  // starts, and computes it anew from the OK answer.
  std::optional<imap::Selection> begin_command(std::string_view command_line,
                                               imap::SelectionEffect& effect);
  void end_command(std::optional<imap::Selection> before, const imap::SelectionEffect& effect,
                   const Reply& reply);
  // The cause of a failed read or write: the limit that ran out, or the
  // connection's end.
  std::string failure_text(const boost::system::error_code& ec) const;

  std::shared_ptr<boost::asio::ssl::context> context_;
  net::Strand strand_;
  boost::asio::ssl::stream<Socket> stream_;
  net::Watchdog watchdog_;
  bool tls_ = false;
  bool broken_ = false;
  std::uint64_t next_tag_ = 1;
  std::uint64_t changes_sent_ = 0;
  std::optional<imap::Selection> selection_;
  std::optional<std::vector<std::string>> capabilities_;
  imap::ResponseParser parser_;
  std::string read_buffer_;  // what each read from the socket goes into
  imap::AnswerBudget budget_;  // of the command being run
  std::string bye_;  // text of an untagged BYE, for the closing error
  UnitProgress progress_;
  std::uint64_t received_ = 0;
};

// Opens a session for the settings and logs in: refuses security None,
// connects, runs STARTTLS when asked, the TLS handshake, then LOGIN.
Task<Result<std::unique_ptr<ImapSession>>> connect_and_login(ImapSettings settings);

}  // namespace vb
