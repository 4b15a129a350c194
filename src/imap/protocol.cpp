/*
 * Turns the bytes a server sends into Response values and builds the checked text pieces of
 * outgoing commands. ResponseParser::feed stores incoming bytes, and next has frame find where one
 * response ends before parse_response reads it through a Reader. Both sides share a buffer in
 * which start_ marks the current response, line_start_ the current line and scan_ how far framing
 * has looked. Large or streamed literals never stay in that buffer: held_ records them by their
 * offset from start_, and the Reader picks them up at the same offset. AnswerBudget separately
 * adds up what the answer to one command costs.
 */
#include "imap/protocol.h"

#include <algorithm>
#include <cstring>

namespace vb::imap {
namespace {

// Most a held literal's announced size may reserve ahead of its bytes.
constexpr std::uint64_t kHeldReserveCap = std::uint64_t{64} << 20;

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits to a number, refusing overflow past `limit`.
std::optional<std::uint64_t> parse_digits(std::string_view digits, std::uint64_t limit) {
  // Nineteen digits stay below 2^64, so v cannot wrap before it is compared with the limit.
  // Leading zeros count towards the nineteen.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > limit) return std::nullopt;
  return v;
}

// If the line segment [begin, end) (without its line break) ends with a
// literal marker "{n}", "{n+}" or "~{n}", its size.
enum class Marker { None, Literal, Invalid };
// Writes `size` only when it returns Literal. A line ending in "{12}" or "{12+}" gives 12, "{abc}"
// is plain text, and a number past kMaxLiteralBytes is Invalid, because framing could not tell
// where such a literal ends.
Marker literal_marker(std::string_view line, std::uint64_t& size) {
  if (line.empty() || line.back() != '}') return Marker::None;
  std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return Marker::None;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) {
    return Marker::None;  // braces in plain text, not a literal
  }
  auto n = parse_digits(digits, kMaxLiteralBytes);
  if (!n) return Marker::Invalid;
  size = *n;
  return Marker::Literal;
}

// Reads values from one framed response.
class Reader {
 public:
  // Keeps references to the text and to `held`, so both must outlive the Reader. The bytes of held
  // literals are moved out as they are read.
  Reader(std::string_view s, std::vector<OutOfLine>& held, std::size_t max_values)
      : s_(s), held_(held), max_values_(max_values) {}

  // Every literal collected apart was used.
  bool used_all_held() const { return next_held_ == held_.size(); }

  bool at_line_end() const { return i_ >= s_.size() || s_[i_] == '\r' || s_[i_] == '\n'; }
  void skip_spaces() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  // Everything up to the line break.
  std::string rest_of_line() {
    std::size_t end = s_.find_first_of("\r\n", i_);
    if (end == std::string_view::npos) end = s_.size();
    std::string out(s_.substr(i_, end - i_));
    i_ = end;
    return out;
  }
  // A word up to the next blank or line break.
  std::string word() {
    std::size_t begin = i_;
    while (i_ < s_.size() && s_[i_] != ' ' && s_[i_] != '\r' && s_[i_] != '\n') ++i_;
    return std::string(s_.substr(begin, i_ - begin));
  }
  // Accepts CRLF, a bare LF or no line break at all, and is true only when nothing follows it.
  bool finish_line() {
    skip_spaces();
    if (i_ < s_.size() && s_[i_] == '\r') ++i_;
    if (i_ < s_.size() && s_[i_] == '\n') ++i_;
    return i_ == s_.size();
  }

  // `depth` is the number of lists around this value. values_ counts over the whole response, a
  // list as well as each of its items, so "(a b)" uses three.
  Result<Value> value(int depth) {
    if (i_ >= s_.size()) return fail("unexpected end of response");
    if (++values_ > max_values_) {
      return fail("more than " + std::to_string(max_values_) + " values in one response");
    }
    char c = s_[i_];
    if (c == '(') return list(depth + 1);
    if (c == '"') return quoted_string();
    // A '~' opens a literal only when '{' follows directly; otherwise it begins an atom.
    if (c == '{' || (c == '~' && i_ + 1 < s_.size() && s_[i_ + 1] == '{')) return literal();
    if (c == ')') return fail("unexpected ')'");
    return atom();
  }

 private:
  static Err<BridgeError> fail(std::string why) { return Err(parse_error(std::move(why))); }

  Result<Value> list(int depth) {
    // Bounds the recursion between value() and list(), and with it the stack a response can use.
    // The outermost list has depth 1.
    if (depth > kMaxNesting) return fail("lists nested too deeply");
    ++i_;  // '('
    Value v;
    v.type = Value::Type::List;
    for (;;) {
      skip_spaces();
      // A list goes on past a line break only through a literal, which steps over its own break; a
      // break met here means the list was cut short.
      if (i_ >= s_.size() || s_[i_] == '\r' || s_[i_] == '\n') return fail("unterminated list");
      if (s_[i_] == ')') {
        ++i_;
        return v;
      }
      Result<Value> item = value(depth);
      if (!item.ok()) return item;
      v.items.push_back(std::move(item).value());
    }
  }

  Result<Value> quoted_string() {
    ++i_;  // '"'
    Value v;
    v.type = Value::Type::String;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return v;
      if (c == '\r' || c == '\n') break;
      // A backslash makes the next character plain text, so \" adds a quote instead of ending the
      // string. It cannot escape a line break.
      if (c == '\\') {
        if (i_ >= s_.size() || s_[i_] == '\r' || s_[i_] == '\n') break;
        c = s_[i_++];
      }
      v.text.push_back(c);
    }
    return fail("unterminated quoted string");
  }

  Result<Value> literal() {
    if (s_[i_] == '~') ++i_;
    std::size_t close = s_.find('}', i_);
    if (close == std::string_view::npos) return fail("bad literal marker");
    std::string_view digits = s_.substr(i_ + 1, close - i_ - 1);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    auto n = parse_digits(digits, kMaxLiteralBytes);
    if (!n) return fail("bad literal size");
    i_ = close + 1;
    // i_ is at most s_.size() here, since '}' was found inside s_, so compare cannot throw even
    // when the marker is the last thing in the text.
    if (s_.compare(i_, 2, "\r\n") == 0) {
      i_ += 2;
    } else if (i_ < s_.size() && s_[i_] == '\n') {
      ++i_;
    } else {
      return fail("literal marker not at the end of a line");
    }
    Value v;
    v.type = Value::Type::String;
    // The bytes of a literal kept apart are not in s_, so i_ stays where it is and the text after
    // the literal follows at once. A streamed one yields an empty String value, its bytes having
    // gone to the sink already.
    if (next_held_ < held_.size() && held_[next_held_].offset == i_) {
      OutOfLine& apart = held_[next_held_++];
      if (apart.streamed) return v;
      if (apart.bytes.size() != *n) return fail("literal shorter than announced");
      v.text = std::move(apart.bytes);
      return v;
    }
    // Written as a subtraction so that a large size cannot overflow; i_ never exceeds s_.size().
    if (s_.size() - i_ < *n) return fail("literal shorter than announced");
    v.text.assign(s_.substr(i_, *n));
    i_ += *n;
    return v;
  }

  // An atom, where a section such as BODY[HEADER.FIELDS (FROM)] may hold
  // blanks and parentheses between its brackets.
  Result<Value> atom() {
    std::size_t begin = i_;
    int brackets = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\r' || c == '\n') break;
      // Blanks, parentheses, quotes and braces end the atom only outside brackets. In
      // "BODY[HEADER.FIELDS (FROM)] {5}" the blank before "(FROM)" is kept and the one after ']'
      // ends the atom.
      if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{')) break;
      if (c == '[') ++brackets;
      if (c == ']' && brackets > 0) --brackets;
      ++i_;
    }
    if (brackets != 0) return fail("unterminated section brackets");
    if (i_ == begin) return fail("unexpected character");
    Value v;
    v.text.assign(s_.substr(begin, i_ - begin));
    // NIL counts in any letter case and loses its text, so is_atom("NIL") is false for it; test
    // the type instead.
    v.type = (upper(v.text) == "NIL") ? Value::Type::Nil : Value::Type::Atom;
    if (v.type == Value::Type::Nil) v.text.clear();
    return v;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<OutOfLine>& held_;
  std::size_t next_held_ = 0;
  std::size_t max_values_;
  std::size_t values_ = 0;
};

// Counts nested values too: one list holding two atoms gives 3.
std::size_t value_count(const std::vector<Value>& values) {
  std::size_t n = values.size();
  for (const Value& v : values) n += value_count(v.items);
  return n;
}

bool is_status_word(const std::string& w) {
  return w == "OK" || w == "NO" || w == "BAD" || w == "BYE" || w == "PREAUTH";
}

// "[code] text" after a status word.
Status read_resp_text(Reader& r, Response& out) {
  r.skip_spaces();
  std::string rest = r.rest_of_line();
  // "[UIDNEXT 5] ready" becomes code "UIDNEXT 5" and text "ready". The first ']' closes the code,
  // and the brackets are not stored.
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string::npos) return Err(parse_error("unterminated response code"));
    out.code = rest.substr(1, close - 1);
    rest.erase(0, close + 1);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  }
  out.text = std::move(rest);
  return {};
}

}  // namespace

// Compares without regard to ASCII case. A quoted string or literal with the same text does not
// match.
bool Value::is_atom(std::string_view word) const {
  if (type != Type::Atom || text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (upper_ascii(text[i]) != upper_ascii(word[i])) return false;
  }
  return true;
}

// Takes only an unquoted run of digits up to 4294967295; anything else gives nullopt, not zero.
std::optional<std::uint32_t> Value::number() const {
  if (type != Type::Atom) return std::nullopt;
  auto n = parse_digits(text, 0xFFFFFFFFu);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// "* 12 FETCH (...)" gives "FETCH" and "* SEARCH 4 5" gives "SEARCH". Status, tagged and
// continuation responses have no data and give an empty name.
std::string Response::name() const {
  if (data.empty()) return {};
  if (data[0].number() && data.size() > 1) return upper(data[1].text);
  return upper(data[0].text);
}

std::string Response::status_line() const {
  std::string out = status;
  if (!code.empty()) out += " [" + code + "]";
  if (!text.empty()) out += " " + text;
  return out;
}

// Counts raw bytes on arrival, so a single huge response is noticed before it is complete. Returns
// the error text once a limit is passed, otherwise nullopt.
std::optional<std::string> AnswerBudget::received(std::size_t n) {
  bytes_ += n;
  return check();
}

std::optional<std::string> AnswerBudget::parsed(const Response& response) {
  ++responses_;
  // The parsed form costs more than its bytes: a two-byte atom is a Value.
  bytes_ += sizeof(Response) + value_count(response.data) * sizeof(Value);
  return check();
}

std::optional<std::string> AnswerBudget::check() {
  // Reaching a limit exactly is still accepted; only going past it is an error.
  if (responses_ > max_responses_) {
    return "answer too large: more than " + std::to_string(max_responses_) +
           " responses to one command; connection dropped";
  }
  if (bytes_ > max_bytes_) {
    // A limit that is a whole number of MiB is printed that way: 67108864 reads "64 MiB", 1000
    // reads "1000 bytes".
    const bool mib = max_bytes_ % (1 << 20) == 0;
    return "answer too large: more than " + std::to_string(mib ? max_bytes_ >> 20 : max_bytes_) +
           (mib ? " MiB" : " bytes") + " for one command; connection dropped";
  }
  return std::nullopt;
}

// `bytes` must be exactly one framed response, and the offsets in `held` count from its start.
// `held` is taken by value because the Reader moves literal bytes out of it into the result.
Result<Response> parse_response(std::string_view bytes, std::vector<OutOfLine> held,
                                std::size_t max_values) {
  Reader r(bytes, held, max_values);
  Response out;
  std::string first = r.word();
  if (first.empty()) return Err(parse_error("empty response line"));
  if (first == "+") {
    out.kind = Response::Kind::Continuation;
    r.skip_spaces();
    out.text = r.rest_of_line();
  } else if (first == "*") {
    out.kind = Response::Kind::Untagged;
    r.skip_spaces();
    std::string head = r.word();
    std::string word_upper = upper(head);
    if (head.empty()) return Err(parse_error("untagged response without content"));
    // The rest of a status line is free text. Reading it as values would fail on a stray
    // parenthesis or quote.
    if (is_status_word(word_upper)) {
      out.status = word_upper;
      Status s = read_resp_text(r, out);
      if (!s.ok()) return Err(s.error());
    } else {
      Value first_value;
      first_value.text = std::move(head);
      out.data.push_back(std::move(first_value));
      for (;;) {
        r.skip_spaces();
        if (r.at_line_end()) break;
        Result<Value> v = r.value(0);
        if (!v.ok()) return Err(v.error());
        out.data.push_back(std::move(v).value());
      }
    }
  } else {
    out.kind = Response::Kind::Tagged;
    out.tag = first;
    r.skip_spaces();
    out.status = upper(r.word());
    // BYE and PREAUTH are accepted only in untagged responses.
    if (out.status != "OK" && out.status != "NO" && out.status != "BAD") {
      return Err(parse_error("tagged response without OK, NO or BAD"));
    }
    Status s = read_resp_text(r, out);
    if (!s.ok()) return Err(s.error());
  }
  // A literal kept apart that no value claimed, such as one announced at the end of a status text,
  // also makes the response malformed.
  if (!r.finish_line() || !r.used_all_held()) {
    return Err(parse_error("trailing bytes after response"));
  }
  return out;
}

void ResponseParser::feed(std::string_view bytes) {
  // The framing has looked at every buffered byte, so the next bytes of a
  // literal kept apart go straight to their destination.
  if (destination_ != Destination::Inline && scan_ == buffer_.size()) {
    // With 100 literal bytes outstanding, a chunk of 130 sends 100 to the destination and leaves
    // 30 for the buffer.
    const auto take =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), literal_left_));
    route_literal_bytes(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  buffer_.append(bytes);
}

// Counts what is still kept in memory: the unread part of the buffer and the held literals.
// Streamed literals keep no bytes and add nothing.
std::size_t ResponseParser::buffered() const {
  std::size_t total = buffer_.size() - start_;
  for (const OutOfLine& literal : held_) total += literal.bytes.size();
  return total;
}

void ResponseParser::place_literal(std::string_view line, std::uint64_t size) {
  literal_left_ = size;
  // scan_ is just past the marker's line break, which is where Reader::literal() stands when it
  // looks for this entry.
  const std::size_t offset = scan_ - start_;
  // The sink is asked before the size is considered, so it can claim even a small literal. A small
  // one it declines stays inline in the buffer.
  if (sink_ != nullptr && sink_->take_literal(line, size)) {
    destination_ = Destination::Streamed;
    held_.push_back(OutOfLine{offset, {}, true});
  } else if (size >= kHeldLiteralBytes) {
    destination_ = Destination::Held;
    held_.push_back(OutOfLine{offset, {}, false});
    // Room for the whole literal up front, capped so that an announced
    // size alone cannot make us reserve much memory.
    held_.back().bytes.reserve(static_cast<std::size_t>(std::min(size, kHeldReserveCap)));
  }
  // No bytes will follow an empty literal, so route_literal_bytes would never run to switch the
  // destination back.
  if (size == 0) destination_ = Destination::Inline;
}

void ResponseParser::route_literal_bytes(std::string_view bytes) {
  if (destination_ == Destination::Held) {
    held_.back().bytes.append(bytes);
  } else if (destination_ == Destination::Streamed && sink_ != nullptr) {
    sink_->literal_bytes(bytes);
  }
  literal_left_ -= bytes.size();
  if (literal_left_ == 0) {
    destination_ = Destination::Inline;
    // The text after a literal counts as a new line, so the literal's size does not weigh on the
    // line length limit.
    line_start_ = scan_;
  }
}

// Keeps the reason in failure_, which makes the error permanent: each later next() returns it
// again, since the position in the stream can no longer be relied on.
ResponseParser::Outcome ResponseParser::fail(std::string why, std::string& error) {
  failure_ = std::move(why);
  error = failure_;
  return Outcome::Error;
}

// True when a whole response lies between start_ and scan_; false asks for more bytes unless
// `failed` is set. A response ends at the first line without a literal marker. For "* 1 FETCH
// (BODY[] {3}\r\nabc)\r\n" with the literal inline, scan_ goes to 23 after the marker line, 26
// after "abc" and 29 at the end.
bool ResponseParser::frame(std::string& error, bool& failed) {
  for (;;) {
    if (literal_left_ > 0) {
      std::uint64_t available = buffer_.size() - scan_;
      std::size_t take = static_cast<std::size_t>(std::min(available, literal_left_));
      if (destination_ == Destination::Inline) {
        scan_ += take;
        literal_left_ -= take;
        if (literal_left_ == 0) line_start_ = scan_;
      } else {
        route_literal_bytes(std::string_view(buffer_).substr(scan_, take));
        // Cutting the routed bytes out brings the text after them to scan_, which therefore does
        // not advance.
        buffer_.erase(scan_, take);
      }
      if (literal_left_ > 0) return false;
    }
    // Must be taken after the erase above, which shifts the buffer's contents.
    const char* base = buffer_.data();
    const void* nl = scan_ < buffer_.size()
                         ? std::memchr(base + scan_, '\n', buffer_.size() - scan_)
                         : nullptr;
    if (nl == nullptr) {
      // Remembers what was searched, so the next call does not look through the same bytes again.
      // The length is checked even without a line break, or an endless line would grow the buffer
      // without bound.
      scan_ = buffer_.size();
      if (scan_ - line_start_ > kMaxLineBytes) {
        failed = true;
        fail("response line longer than " + std::to_string(kMaxLineBytes) + " bytes", error);
      }
      return false;
    }
    std::size_t eol = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
    // Needed as well as the check above, because an overlong line can arrive together with its
    // line break.
    if (eol - line_start_ > kMaxLineBytes) {
      failed = true;
      fail("response line longer than " + std::to_string(kMaxLineBytes) + " bytes", error);
      return false;
    }
    std::string_view line(base + line_start_, eol - line_start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    scan_ = eol + 1;
    // `line` stays valid although line_start_ moves on, since the buffer itself is not changed
    // before the marker is handled.
    line_start_ = scan_;
    std::uint64_t size = 0;
    switch (literal_marker(line, size)) {
      case Marker::None:
        return true;
      case Marker::Invalid:
        failed = true;
        fail("literal larger than " + std::to_string(kMaxLiteralBytes) + " bytes", error);
        return false;
      case Marker::Literal:
        place_literal(line, size);
        break;
    }
  }
}

// Gives out one response per call, so call it until it answers NeedMore: one feed may complete
// several responses.
ResponseParser::Outcome ResponseParser::next(Response& out, std::string& error) {
  if (!failure_.empty()) {
    error = failure_;
    return Outcome::Error;
  }
  bool failed = false;
  if (!frame(error, failed)) return failed ? Outcome::Error : Outcome::NeedMore;
  // A view into buffer_, so the trimming below has to wait until parsing is done.
  std::string_view bytes(buffer_.data() + start_, scan_ - start_);
  Result<Response> parsed = parse_response(bytes, std::move(held_));
  // Leaves held_ definitely empty after the move, because its offsets are valid for this one
  // response only.
  held_.clear();
  start_ = scan_;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = scan_ = line_start_ = 0;
  } else if (start_ >= (std::size_t{1} << 20)) {
    // The consumed front is cut off only once it reaches 1 MiB, so that a run of small responses
    // does not shift the rest of the buffer each time. The three positions move back together.
    buffer_.erase(0, start_);
    scan_ -= start_;
    line_start_ -= start_;
    start_ = 0;
  }
  if (!parsed.ok()) return fail(parsed.error().cause, error);
  out = std::move(parsed).value();
  return Outcome::Ready;
}

// Turns a"b into "a\"b". Escaping cannot carry a line break or NUL, so text holding one is
// refused.
Result<std::string> quote_string(std::string_view text) {
  if (!safe_command_text(text)) {
    return Err(imap_error("argument holds CR, LF or NUL and cannot be sent"));
  }
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Keeps order and duplicates and forms no ranges: 5, 6, 7 gives "5,6,7". An empty list gives an
// empty string, which is not a valid set in a command, so callers need at least one uid.
std::string uid_set(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (std::uint32_t uid : uids) {
    if (!out.empty()) out.push_back(',');
    out += std::to_string(uid);
  }
  return out;
}

// Flags are sent unquoted, so each is checked character by character. \Seen and $Done give "(\Seen
// $Done)", and no flags give "()", which is valid for replacing all flags with none.
Result<std::string> flag_list(const std::vector<std::string>& flags) {
  std::string out = "(";
  for (const std::string& flag : flags) {
    std::string_view body = flag;
    if (!body.empty() && body.front() == '\\') body.remove_prefix(1);
    bool ok = !body.empty() && std::all_of(body.begin(), body.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      // The range test comes first for a reason: strchr would also match a NUL, at the end of its
      // own string. The unsigned copy puts bytes from 0x80 up above the range.
      return u > 0x20 && u < 0x7f && std::strchr("(){%*\"\\]", c) == nullptr;
    });
    if (!ok) return Err(imap_error("invalid flag " + std::string(flag.substr(0, 40))));
    if (out.size() > 1) out.push_back(' ');
    out += flag;
  }
  out.push_back(')');
  return out;
}

bool safe_command_text(std::string_view line) {
  // The explicit length 3 keeps the NUL in the set; without it the view would end before the NUL
  // and miss it.
  return line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace vb::imap
