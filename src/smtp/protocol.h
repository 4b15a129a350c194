// The SMTP protocol pieces that need no connection: an incremental reply
// parser, EHLO capability reading, AUTH PLAIN and LOGIN encodings, envelope
// path checks and the DATA transparency encoding. Pure functions and one
// parser object owned by one connection (not thread-safe); no I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vb {

// One complete reply: the three-digit code and the text of each line
// (without the code and separator; "" for a bare code).
struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;

  bool positive() const { return code >= 200 && code < 400; }
  // "{code} {first line}" with further lines joined by "; ", for messages.
  std::string describe() const;
};

// Longest reply line accepted (RFC 5321 allows 512; servers stretch it).
inline constexpr std::size_t kMaxReplyLine = 16 * 1024;
// Most lines accepted in one multi-line reply.
inline constexpr std::size_t kMaxReplyLines = 1000;

// Fed the bytes a server sends, in pieces of any size; yields replies as
// they complete. Line ends may be CRLF or a bare LF.
class SmtpReplyParser {
 public:
  void feed(std::string_view bytes);
  // The next complete reply, nothing while more bytes are needed, or an
  // error for a malformed or oversized reply (the parser is then unusable).
  std::optional<Result<SmtpReply>> next();
  // Bytes received and not yet taken into a reply.
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;
  SmtpReply pending_;
  bool in_reply_ = false;
  bool failed_ = false;
};

struct SmtpCapabilities {
  bool starttls = false;
  std::set<std::string> auth;  // upper-case mechanism names
  bool smtputf8 = false;
};

// Reads the keywords of an EHLO reply (first line is the greeting).
SmtpCapabilities parse_ehlo(const SmtpReply& reply);

enum class AuthMechanism { Plain, Login };

// PLAIN when offered, else LOGIN; nothing when neither is offered.
std::optional<AuthMechanism> choose_auth(const SmtpCapabilities& caps);

// Strict decoding (padding required, no white space); nothing when invalid.
std::optional<std::string> base64_decode(std::string_view text);

// The AUTH PLAIN initial response: base64 of "\0user\0password".
std::string auth_plain_response(std::string_view user, std::string_view password);

// Checks that an address can be written inside "<...>" of MAIL FROM or RCPT
// TO without changing the command: printable ASCII only, no angle brackets,
// and spaces only inside a quoted local part. The error is a plain cause.
Result<void, std::string> check_smtp_path(std::string_view address);

// Writes text with every line end (CR LF, a bare CR or a bare LF) as CR LF
// and, with `stuff_dots`, a dot doubled at the start of each line, taking the
// text in slices of any size: the output for the slices joined equals the
// output for the whole. Lets a large message go out slice by slice with no
// rewritten copy of it.
class CrlfWriter {
 public:
  explicit CrlfWriter(bool stuff_dots) : stuff_dots_(stuff_dots) {}

  // Appends the output for the next slice to `out`.
  void feed(std::string_view slice, std::string& out);

  // Appends the end of a DATA payload: CR LF when the text ended inside a
  // line, then ".\r\n".
  void finish(std::string& out);

 private:
  bool stuff_dots_;
  bool line_start_ = true;
  bool skip_lf_ = false;  // the last slice ended with a CR
};

// Every line end made CRLF (bare CR and bare LF included).
std::string normalize_crlf(std::string_view bytes);

// The DATA payload for a message: every line end made CRLF, a dot doubled
// at the start of each line, a final CRLF ensured, then ".\r\n".
std::string dot_stuff(std::string_view message);

// DATA transparency for a message whose line ends are all CRLF already (as
// build_mime_message writes them), sent slice by slice with no rewritten
// copy: the payload for message[begin, end) is that slice itself unless a
// line starts with a dot inside it; then the slice with those dots doubled
// is written to `scratch` and a view of it returned. For such a message the
// slices joined, then data_terminator(message), equal dot_stuff(message).
std::string_view stuffed_slice(std::string_view message, std::size_t begin, std::size_t end,
                               std::string& scratch);

// The end of a DATA payload: ".\r\n", after a CRLF when `message` is not
// empty and does not end with one.
std::string_view data_terminator(std::string_view message);

}  // namespace vb
