/*
 * Decides from the text of one command line whether sending it may change mailbox state. The verb
 * is the first word, or the second one after UID, compared in lower case. FETCH alone also needs a
 * look at its item list, and a verb that no rule knows as read-only counts as changing.
 */
#include "imap/command_effect.h"

#include <array>
#include <string>

#include "common/text.h"

namespace vb::imap {
namespace {

constexpr std::array<std::string_view, 9> kReadOnly = {
    "capability", "noop", "login", "starttls", "list", "lsub", "status", "select", "examine"};

// The first word of `text` and the rest after one blank.
std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {text, {}};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

bool is_delimiter(char c) { return c == ' ' || c == '(' || c == ')'; }

// Whether a FETCH item list asks for data whose fetching sets \Seen.
bool fetch_sets_seen(std::string_view items) {
  const std::string lower = to_lower_ascii(items);
  // "body.peek[" does not contain "body[", so a peek passes this test.
  if (contains(lower, "body[") || contains(lower, "binary[")) return true;
  std::size_t start = 0;
  while (start < lower.size()) {
    while (start < lower.size() && is_delimiter(lower[start])) ++start;
    std::size_t end = start;
    while (end < lower.size() && !is_delimiter(lower[end])) ++end;
    const std::string_view word = std::string_view(lower).substr(start, end - start);
    // Whole words are compared, so RFC822.SIZE and RFC822.HEADER do not match.
    if (word == "rfc822" || word == "rfc822.text") return true;
    start = end;
  }
  return false;
}

}  // namespace

bool may_change_mailbox(std::string_view command) {
  auto [word, rest] = split_word(command);
  std::string verb = to_lower_ascii(word);
  if (verb == "uid") {
    auto [uid_word, uid_rest] = split_word(rest);
    verb = to_lower_ascii(uid_word);
    rest = uid_rest;
    // A bare "UID" leaves an empty verb and also ends here.
    if (verb != "fetch" && verb != "search") return true;
  }
  if (verb == "search") return false;
  if (verb == "fetch") return fetch_sets_seen(rest);
  for (std::string_view read_only : kReadOnly) {
    if (verb == read_only) return false;
  }
  return true;
}

}  // namespace vb::imap
