/*
 * Turns server bytes into replies and message text into what may follow the DATA command, without
 * touching a connection. Received bytes collect in the reply parser until a line is complete, and
 * lines collect until one without a hyphen after its code ends the reply; a finished EHLO reply
 * then yields the capabilities from which the login mechanism is picked. For sending there are two
 * routes to the same payload: a stateful writer that repairs line ends and doubles dots, and a
 * slice function with a separate terminator for text whose line ends are already CRLF.
 */
#include "smtp/protocol.h"

#include <array>
#include <cctype>
#include <cstring>

#include "common/text.h"

namespace vb {

// Empty lines are skipped: code 250 with "ok", "" and "done" gives "250 ok; done".
std::string SmtpReply::describe() const {
  std::string out = std::to_string(code);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    out += i == 0 ? " " : "; ";
    out += lines[i];
  }
  return make_valid_utf8(out);
}

void SmtpReplyParser::feed(std::string_view bytes) { buffer_.append(bytes); }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Takes whole lines off the buffer until a reply is complete. A partial reply stays in `pending_`
// between calls, and bytes after a finished reply stay in `buffer_`, so call it again until it
// returns nothing.
std::optional<Result<SmtpReply>> SmtpReplyParser::next() {
  if (failed_) return Result<SmtpReply>(Err(smtp_error("reply parser already failed")));
  for (;;) {
    std::size_t end = buffer_.find('\n', scanned_);
    if (end == std::string::npos) {
      // These bytes hold no LF, so the next search starts after them instead of going over a long
      // partial line again.
      scanned_ = buffer_.size();
      // Limits what is buffered for a line that never ends.
      if (buffer_.size() > kMaxReplyLine) {
        failed_ = true;
        return Result<SmtpReply>(Err(smtp_error("server reply line too long")));
      }
      return std::nullopt;
    }
    // A view into `buffer_`: everything needed from it must be copied before the erase below.
    std::string_view line(buffer_.data(), end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxReplyLine) {
      failed_ = true;
      return Result<SmtpReply>(Err(smtp_error("server reply line too long")));
    }
    // The length test comes first, so the three digit positions exist when they are read. A bare
    // "250" is accepted as a final line.
    bool well_formed = line.size() >= 3 && is_digit(line[0]) && is_digit(line[1]) &&
                       is_digit(line[2]) && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    if (!well_formed) {
      failed_ = true;
      return Result<SmtpReply>(
          Err(smtp_error("malformed server reply: " + quoted_form(make_valid_utf8(line)))));
    }
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // Compared only inside a reply, since `pending_.code` is 0 before its first line.
    if (in_reply_ && code != pending_.code) {
      failed_ = true;
      return Result<SmtpReply>(Err(smtp_error("server reply changed its code mid-reply")));
    }
    bool more = line.size() > 3 && line[3] == '-';
    pending_.code = code;
    pending_.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
    buffer_.erase(0, end + 1);
    scanned_ = 0;
    if (pending_.lines.size() > kMaxReplyLines) {
      failed_ = true;
      return Result<SmtpReply>(Err(smtp_error("server reply has too many lines")));
    }
    if (more) {
      in_reply_ = true;
      continue;
    }
    in_reply_ = false;
    SmtpReply done = std::move(pending_);
    pending_ = {};
    return Result<SmtpReply>(std::move(done));
  }
}

SmtpCapabilities parse_ehlo(const SmtpReply& reply) {
  SmtpCapabilities caps;
  for (std::size_t i = 1; i < reply.lines.size(); ++i) {
    // Declared inside the loop because `words` holds views into it; names that are kept are copied
    // into the set.
    std::string upper;
    for (char c : reply.lines[i]) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string_view> words;
    for (std::string_view w : split(upper, ' ')) {
      if (!w.empty()) words.push_back(w);
    }
    if (words.empty()) continue;
    if (words[0] == "STARTTLS") caps.starttls = true;
    if (words[0] == "SMTPUTF8") caps.smtputf8 = true;
    // "AUTH=PLAIN LOGIN" is an old form some servers still send.
    if (words[0] == "AUTH" || words[0].starts_with("AUTH=")) {
      // "AUTH=" is 5 characters, so "AUTH=PLAIN" leaves "PLAIN", while a plain "AUTH" adds nothing
      // here. The set merges a mechanism offered in both forms.
      if (words[0].size() > 5) caps.auth.insert(std::string(words[0].substr(5)));
      for (std::size_t w = 1; w < words.size(); ++w) caps.auth.insert(std::string(words[w]));
    }
  }
  return caps;
}

std::optional<AuthMechanism> choose_auth(const SmtpCapabilities& caps) {
  if (caps.auth.contains("PLAIN")) return AuthMechanism::Plain;
  if (caps.auth.contains("LOGIN")) return AuthMechanism::Login;
  return std::nullopt;
}

namespace {


int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Empty input decodes to an empty string, which differs from the nothing returned for invalid
// input.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    std::array<int, 4> v{};
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only in the last two places of the last group. Elsewhere '=' reaches
      // base64_value, which gives -1.
      if (c == '=' && last && k >= 2) {
        ++pad;
        v[k] = 0;
        continue;
      }
      // A character after padding, as in "QQ=A", makes the text invalid.
      if (pad > 0) return std::nullopt;
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4 and 0, so n is 0x4D6100; with one
    // padding character, the first two bytes, "Ma", are kept.
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::string auth_plain_response(std::string_view user, std::string_view password) {
  std::string raw;
  // Room for the whole string up front, so appending does not reallocate and leave a copy of the
  // password behind in freed memory.
  raw.reserve(user.size() + password.size() + 2);
  raw += '\0';
  raw += user;
  raw += '\0';
  raw += password;
  std::string encoded = base64_encode(raw);
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing of a buffer
  // that is not read again.
  volatile char* p = raw.data();
  for (std::size_t i = 0; i < raw.size(); ++i) p[i] = 0;
  return encoded;
}

Result<void, std::string> check_smtp_path(std::string_view address) {
  if (address.empty()) return Err(std::string("empty address"));
  bool quoted = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(address[i]);
    if (c == '\r' || c == '\n') return Err(std::string("address contains a line break"));
    if (c < 0x20 || c == 0x7F) return Err(std::string("address contains a control character"));
    if (c >= 0x80) return Err(std::string("address contains non-ASCII characters"));
    if (c == '<' || c == '>') return Err(std::string("address contains an angle bracket"));
    if (c == '"') quoted = !quoted;
    // Skipping the next character keeps an escaped quote from ending the quoted part. A backslash
    // at the very end leaves `quoted` set, so the address fails as unterminated.
    if (c == '\\' && quoted) {
      ++i;  // a quoted pair: the next character is taken as is (checked above)
      if (i < address.size()) {
        unsigned char d = static_cast<unsigned char>(address[i]);
        if (d < 0x20 || d >= 0x7F) return Err(std::string("address contains a control character"));
      }
      continue;
    }
    if (c == ' ' && !quoted) return Err(std::string("address contains a space"));
  }
  if (quoted) return Err(std::string("address has an unterminated quote"));
  if (address.find('@') == std::string_view::npos) return Err(std::string("address has no domain"));
  return {};
}

namespace {

// The first CR or LF at or after `from`, or the size of `text`.
std::size_t line_end_at(std::string_view text, std::size_t from) {
  const char* p = text.data();
  while (from < text.size() && p[from] != '\r' && p[from] != '\n') ++from;
  return from;
}

// The first dot at or after `from` and before `end` that starts a line (at
// the start of `message` or right after a LF); `end` when there is none.
std::size_t line_start_dot(std::string_view message, std::size_t from, std::size_t end) {
  while (from < end) {
    const void* found = std::memchr(message.data() + from, '.', end - from);
    if (!found) return end;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - message.data());
    // Looks at the byte before the dot even when that lies before `from`, so a slice that begins
    // right after a LF is handled.
    if (at == 0 || message[at - 1] == '\n') return at;
    from = at + 1;
  }
  return end;
}

}  // namespace

void CrlfWriter::feed(std::string_view slice, std::string& out) {
  const std::size_t n = slice.size();
  std::size_t i = 0;
  // An empty slice leaves the flag set, so the LF is still expected in the next one.
  if (skip_lf_ && n > 0) {
    if (slice[0] == '\n') i = 1;  // the LF of a CR LF split between slices
    skip_lf_ = false;
  }
  while (i < n) {
    if (line_start_ && stuff_dots_ && slice[i] == '.') out += '.';
    line_start_ = false;
    const std::size_t end = line_end_at(slice, i);
    out.append(slice.data() + i, end - i);  // runs of plain bytes are copied whole
    if (end == n) return;
    out += "\r\n";
    line_start_ = true;
    // The line end is written at once and a LF that follows is dropped later: "a\r" then "\nb"
    // gives "a\r\n" and "b".
    if (slice[end] == '\r' && end + 1 == n) {
      skip_lf_ = true;
      return;
    }
    // A CR in the last position has already returned, so slice[end + 1] exists when it is read.
    i = end + (slice[end] == '\r' && slice[end + 1] == '\n' ? 2 : 1);
  }
}

void CrlfWriter::finish(std::string& out) {
  if (!line_start_) out += "\r\n";
  out += ".\r\n";
}

std::string normalize_crlf(std::string_view bytes) {
  std::string out;
  // Adds 1/64 for inserted bytes; this is only an estimate, and the string grows when there are
  // more.
  out.reserve(bytes.size() + bytes.size() / 64);
  CrlfWriter(false).feed(bytes, out);
  return out;
}

std::string dot_stuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  CrlfWriter writer(true);
  writer.feed(message, out);
  writer.finish(out);
  return out;
}

// Takes the whole message because a dot at `begin` starts a line only if the byte before it is a
// LF. A returned view of `scratch` lasts until `scratch` is changed, so use it before the next
// call.
std::string_view stuffed_slice(std::string_view message, std::size_t begin, std::size_t end,
                               std::string& scratch) {
  std::size_t dot = line_start_dot(message, begin, end);
  if (dot == end) return message.substr(begin, end - begin);
  scratch.clear();
  // For "a\r\n.b" the dot is at 3: "a\r\n" and an extra dot are copied, then ".b" after the loop,
  // giving "a\r\n..b".
  for (; dot < end; dot = line_start_dot(message, dot + 1, end)) {
    scratch.append(message.data() + begin, dot - begin);
    scratch += '.';
    begin = dot;  // the dot itself starts the next run
  }
  scratch.append(message.data() + begin, end - begin);
  return scratch;
}

std::string_view data_terminator(std::string_view message) {
  if (message.empty() || message.ends_with("\r\n")) return ".\r\n";
  return "\r\n.\r\n";
}

}  // namespace vb
