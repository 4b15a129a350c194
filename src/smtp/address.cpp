/*
 * Turns one mailbox as typed into a display name and an address, or a cause in words.
 * parse_mailbox first refuses control characters, then takes text without a final ">" as a bare
 * address. Otherwise it finds the "<" that opens the address and hands the two parts to
 * check_address and parse_display_name. The address keeps its spelling, quotes included, while a
 * quoted name is unescaped.
 */
#include "smtp/address.h"

#include "common/text.h"

namespace vb {

namespace {

using MailboxResult = Result<Mailbox, std::string>;

bool is_atext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 in addresses is left to the transport to judge
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kExtra = "!#$%&'*+-/=?^_`{|}~";
  return kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool has_control(std::string_view text) {
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte would be negative and count as below 0x20 without this
    // cast.
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// A dot-atom: atext runs separated by single dots.
bool is_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char prev = 0;
  for (char c : text) {
    if (c == '.') {
      if (prev == '.') return false;
    } else if (!is_atext(static_cast<unsigned char>(c))) {
      return false;
    }
    prev = c;
  }
  return true;
}

// A quoted string "..." with backslash pairs; the whole text must be it.
bool is_quoted_string(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\') {
      // Skips the escaped character and refuses text whose closing quote is itself escaped: in
      // "a\" the backslash is at 2, i becomes 3, and 3 + 1 reaches the size of 4.
      if (++i + 1 >= text.size()) return false;
    } else if (text[i] == '"') {
      return false;
    }
  }
  return true;
}

// Checks the brackets and rules out a few characters; whether the content is a real IP address is
// not examined.
bool is_domain_literal(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  for (char c : text.substr(1, text.size() - 2)) {
    if (c == '[' || c == ']' || c == '\\' || c == ' ') return false;
  }
  return true;
}

// Splits at the last at sign outside a quoted local part.
Result<std::string, std::string> check_address(std::string_view addr) {
  std::string shown = quoted_form(addr);
  if (addr.empty()) return Err("empty address");
  // With the last at sign, "a@b"@x.org splits correctly, while the unquoted a@b@c leaves a@b as
  // local part, which is_dot_atom refuses.
  std::size_t at = addr.rfind('@');
  if (at == std::string_view::npos) return Err("missing @ in " + shown);
  std::string_view local = addr.substr(0, at);
  std::string_view domain = addr.substr(at + 1);
  if (local.empty()) return Err("missing local part in " + shown);
  if (domain.empty()) return Err("missing domain in " + shown);
  if (!is_dot_atom(local) && !is_quoted_string(local)) return Err("invalid local part in " + shown);
  if (!is_dot_atom(domain) && !is_domain_literal(domain)) return Err("invalid domain in " + shown);
  return std::string(addr);
}

// The display name as written before "<": unquoted when it is one quoted
// string, otherwise the words as they stand (quote marks may not appear).
Result<std::string, std::string> parse_display_name(std::string_view raw) {
  std::string_view name = trim(raw);
  if (name.empty()) return std::string();
  if (name.front() == '"') {
    if (!is_quoted_string(name)) return Err("unterminated quoted name in " + quoted_form(raw));
    std::string out;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
      // is_quoted_string has made sure that a character follows each backslash before the closing
      // quote, so this step stays inside the name.
      if (name[i] == '\\') ++i;
      out += name[i];
    }
    return out;
  }
  for (char c : name) {
    if (c == '"' || c == '<' || c == '>' || c == '@' || c == ',' || c == ';' || c == ':' ||
        c == '\\') {
      return Err("display name needs quotes: " + quoted_form(raw));
    }
  }
  return std::string(name);
}

}  // namespace

MailboxResult parse_mailbox(std::string_view text) {
  // The raw text is tested before trimming, so a line break at either end is refused too.
  // has_control would also catch it, but with a less exact message.
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    return Err("line break in address " + quoted_form(text));
  }
  if (has_control(text)) return Err("control character in address " + quoted_form(text));
  std::string_view whole = trim(text);
  if (whole.empty()) return Err(std::string("empty address"));
  if (whole.back() != '>') {
    auto addr = check_address(whole);
    if (!addr) return Err(addr.error());
    return Mailbox{"", *addr};
  }
  // name <addr>: the "<" that opens the final angle-address, outside quotes.
  std::size_t open = std::string_view::npos;
  bool quoted = false;
  for (std::size_t i = 0; i + 1 < whole.size(); ++i) {
    char c = whole[i];
    if (c == '\\' && quoted) {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '<' && !quoted) {
      open = i;
    }
  }
  if (open == std::string_view::npos) return Err("unmatched > in " + quoted_form(whole));
  // Leaves out both brackets: for Ann <a@b>, size 9 and open 4 give a length of 3, "a@b". "<>"
  // gives length 0 and so "empty address".
  std::string_view inner = trim(whole.substr(open + 1, whole.size() - open - 2));
  auto addr = check_address(inner);
  if (!addr) return Err(addr.error());
  auto name = parse_display_name(whole.substr(0, open));
  if (!name) return Err(name.error());
  return Mailbox{std::move(*name), std::move(*addr)};
}

}  // namespace vb
