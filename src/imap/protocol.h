// The IMAP wire syntax without any I/O: an incremental response parser that
// is fed bytes and hands out complete responses (tagged, untagged,
// continuation; atoms, quoted strings, literals, NIL, nested lists), and the
// builders of command arguments (quoted strings, uid sets, flag lists) that
// refuse anything that could change what a command line does.
// Thread-safety: ResponseParser is a plain value used by one thread at a time;
// the free functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vb::imap {

// Longest line (the bytes between two CRLFs, literals not counted) that the
// parser accepts: 64 MiB leaves room for a SEARCH answer listing millions of
// uids and still stops a server that never ends its line.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;
// Largest literal accepted (1 GiB); a bigger announcement is an error
// before any of it is buffered.
inline constexpr std::uint64_t kMaxLiteralBytes = std::uint64_t{1} << 30;
// Deepest parenthesised nesting accepted.
inline constexpr int kMaxNesting = 64;
// Most values (atoms, strings, NILs, lists) one response may hold: room for
// a SEARCH answer listing four million uids, while the parsed form of one
// response stays within about 256 MiB.
inline constexpr std::size_t kMaxValues = std::size_t{4} << 20;
// What the answer to one command may take before the connection is given
// up: bytes received plus the memory of the parsed values (room for a 1 GiB
// literal, or 10,000 summaries with large headers), and responses.
inline constexpr std::uint64_t kMaxAnswerBytes = kMaxLiteralBytes + kMaxLineBytes;
inline constexpr std::size_t kMaxAnswerResponses = 100000;
// Literals of this size or more (message bodies) are collected apart from
// the response's other bytes, so their bytes are copied once on arrival and
// then moved, never copied again, into the parsed value.
inline constexpr std::uint64_t kHeldLiteralBytes = 256 * 1024;

// A literal whose bytes are not among the response's other bytes: collected
// apart (held), or handed to a LiteralSink as they arrived (streamed).
// `offset` is where its bytes would start in the response's bytes.
struct OutOfLine {
  std::size_t offset = 0;
  std::string bytes;  // held literals only
  bool streamed = false;
};

// Takes the bytes of the literals it chooses as they arrive, so that a
// response carrying a large part never holds it in memory. In the parsed
// response a streamed literal is an empty string.
class LiteralSink {
 public:
  virtual ~LiteralSink() = default;
  // At each literal marker: `line` is the response's line up to and
  // including the marker ("* 3 FETCH (UID 9 BODY[2] {1200}"). True takes
  // the literal's `size` bytes.
  virtual bool take_literal(std::string_view line, std::uint64_t size) = 0;
  // The next bytes of the literal taken last, in order.
  virtual void literal_bytes(std::string_view bytes) = 0;
};

// One syntactic value of a response.
struct Value {
  enum class Type { Atom, String, Nil, List };
  Type type = Type::Atom;
  std::string text;          // Atom: its characters; String: its bytes (quoted or literal)
  std::vector<Value> items;  // List: its members

  bool is_atom(std::string_view word) const;  // case-insensitive atom match
  bool is_list() const { return type == Type::List; }
  bool is_string_like() const { return type == Type::Atom || type == Type::String; }
  std::optional<std::uint32_t> number() const;  // an atom of decimal digits within 32 bits
};

struct Response {
  enum class Kind { Tagged, Untagged, Continuation };
  Kind kind = Kind::Untagged;
  std::string tag;     // Tagged only
  std::string status;  // "OK", "NO", "BAD", "BYE" or "PREAUTH" for status responses, else ""
  std::string code;    // the response code between [ and ], without the brackets
  std::string text;    // human text of a status or continuation response
  std::vector<Value> data;  // the values of a data response ("3" "EXISTS", "LIST" (...) ...)

  // The name of a data response: "EXISTS", "FETCH", "LIST", "SEARCH", ...,
  // upper-cased; a leading number is skipped. Empty for status responses.
  std::string name() const;
  // "OK ..." / "NO [code] text" as a human-readable summary of a status response.
  std::string status_line() const;
};

// Incremental parser: feed() the bytes as they arrive, then call next()
// until it answers NeedMore. Memory use is bounded by the limits above.
class ResponseParser {
 public:
  enum class Outcome { NeedMore, Ready, Error };

  void feed(std::string_view bytes);
  // Ready: `out` holds the next response. Error: `error` says why; the
  // stream cannot be resynchronised and the parser stays in error.
  Outcome next(Response& out, std::string& error);
  // Bytes received but not yet handed out as responses.
  std::size_t buffered() const;
  // Offers every literal marker from now on to `sink` (nullptr: to none).
  // The bytes of a literal being streamed when the sink is removed are
  // dropped.
  void set_literal_sink(LiteralSink* sink) { sink_ = sink; }

 private:
  enum class Destination { Inline, Held, Streamed };

  Outcome fail(std::string why, std::string& error);
  // Advances the framing over buffer_; true when a whole response is framed.
  bool frame(std::string& error, bool& failed);
  // Where the literal announced by `line` goes; records it in held_.
  void place_literal(std::string_view line, std::uint64_t size);
  // Hands the next `take` bytes of the current literal to its destination.
  void route_literal_bytes(std::string_view bytes);

  std::string buffer_;
  std::size_t start_ = 0;        // first byte of the current response
  std::size_t scan_ = 0;         // next byte the framing has not looked at
  std::size_t line_start_ = 0;   // first byte of the current line segment
  std::uint64_t literal_left_ = 0;
  Destination destination_ = Destination::Inline;  // of the literal being read
  std::vector<OutOfLine> held_;  // the current response's out-of-line literals
  LiteralSink* sink_ = nullptr;
  std::string failure_;
};

// Counts what the answer to one command has taken so far, against the
// limits above (smaller ones in tests). A plain value for one session.
class AnswerBudget {
 public:
  explicit AnswerBudget(std::uint64_t max_bytes = kMaxAnswerBytes,
                        std::size_t max_responses = kMaxAnswerResponses)
      : max_bytes_(max_bytes), max_responses_(max_responses) {}
  // A new command: nothing taken yet.
  void start() { bytes_ = 0, responses_ = 0; }
  // Bytes received; the error text once the answer is too large.
  std::optional<std::string> received(std::size_t n);
  // A response handed out by the parser; the error text once too many.
  std::optional<std::string> parsed(const Response& response);

 private:
  std::optional<std::string> check();

  std::uint64_t max_bytes_;
  std::size_t max_responses_;
  std::uint64_t bytes_ = 0;
  std::size_t responses_ = 0;
};

// Parses one complete response (its bytes including the final CRLF). A
// literal whose bytes would start at the offset of the next entry of `held`
// is taken from that entry (where ResponseParser puts the literals it kept
// apart or streamed). More than `max_values` values is an error.
Result<Response> parse_response(std::string_view bytes, std::vector<OutOfLine> held = {},
                                std::size_t max_values = kMaxValues);

// --- command arguments -------------------------------------------------

// An IMAP quoted string: backslash and double quote escaped. Refuses text
// holding CR, LF or NUL (such text cannot be sent in a command line).
Result<std::string> quote_string(std::string_view text);

// Decimal uids joined by "," in the given order ("1,5,9"); empty list gives "".
std::string uid_set(const std::vector<std::uint32_t>& uids);

// "(\Seen $Label)": each flag must be an atom, optionally with one leading
// backslash; anything else is refused.
Result<std::string> flag_list(const std::vector<std::string>& flags);

// Whether a command line (without CRLF) may be sent: no CR, LF or NUL.
bool safe_command_text(std::string_view line);

// A command that carries literals: lines[0] is sent first; each literal
// follows the line before it, which ends with its marker ("{n}" waits for
// the server's continuation request, "{n+}" does not), and lines[i + 1]
// follows literals[i] on the same line. Without literals it is one line.
struct CommandParts {
  std::vector<std::string> lines;
  std::vector<std::string> literals;
};

}  // namespace vb::imap
