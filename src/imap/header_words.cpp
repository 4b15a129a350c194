/*
 * Scans a header value from left to right for encoded-words, groups neighbouring base64 ones, and
 * rebuilds the value with each group of two or more decoded, concatenated and encoded again as one
 * word. The words found are offsets and views into the caller's value, so that value has to
 * outlive them. Text that starts like an encoded-word but breaks the form is passed over and stays
 * in the output as it was.
 */
#include "imap/header_words.h"

#include <glib.h>

#include <optional>
#include <vector>

#include "common/forward_search.h"
#include "common/text.h"

namespace vb {
namespace {

struct EncodedWord {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past "?="
  std::string_view charset;
  char encoding = 0;
  std::string_view data;
};

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && c != '?' && c != '=';
}

// An encoded-word starting at `pos` ("=?cs?E?data?="), if there is one.
// `closes` finds the "?=" after it; positions only grow along one scan, so
// the scan stays linear however many "=?" never close.
std::optional<EncodedWord> word_at(std::string_view s, std::size_t pos, ForwardSearch& closes) {
  if (s.compare(pos, 2, "=?") != 0) return std::nullopt;
  std::size_t p = pos + 2;
  const std::size_t cs_begin = p;
  while (p < s.size() && (is_token_char(s[p]) || s[p] == '=')) ++p;
  // Requiring a character at p + 2 keeps both lookups in range and leaves data_begin at most
  // s.size().
  if (p == cs_begin || p + 2 >= s.size() || s[p] != '?' || s[p + 2] != '?') return std::nullopt;
  EncodedWord word;
  word.begin = pos;
  word.charset = s.substr(cs_begin, p - cs_begin);
  word.encoding = s[p + 1];
  const std::size_t data_begin = p + 3;
  // The search starts after the question mark that follows the encoding, so data beginning with
  // "=", as in "=?x?Q?=41?=", is not mistaken for the close.
  const std::size_t close = closes.next(data_begin);
  if (close == std::string_view::npos) return std::nullopt;
  word.data = s.substr(data_begin, close - data_begin);
  for (char c : word.data) {
    if (c == ' ' || c == '\t' || c == '?') return std::nullopt;
  }
  word.end = close + 2;
  return word;
}

// Accepts whole groups of four with at most two "=" at the end: "TQ==" passes, "TQ=a" and "TQ" do
// not.
bool is_base64(std::string_view data) {
  if (data.empty() || data.size() % 4 != 0) return false;
  std::size_t pad = 0;
  for (char c : data) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '=') {
      ++pad;
    } else if (pad > 0 || !(alnum || c == '+' || c == '/')) {
      return false;
    }
  }
  return pad <= 2;
}

bool is_mergeable(const EncodedWord& w) {
  return (w.encoding == 'B' || w.encoding == 'b') && is_base64(w.data);
}

bool only_space(std::string_view s) { return s.find_first_not_of(" \t\r\n") == s.npos; }

std::vector<EncodedWord> find_words(std::string_view s) {
  std::vector<EncodedWord> words;
  ForwardSearch closes(s, "?=");
  std::size_t pos = s.find("=?");
  while (pos != std::string_view::npos) {
    if (auto word = word_at(s, pos, closes)) {
      words.push_back(*word);
      pos = s.find("=?", word->end);
    } else {
      // Moves on by one character, since a real word may begin inside the rejected stretch.
      pos = s.find("=?", pos + 1);
    }
  }
  return words;
}

// Joins the decoded bytes, not the base64 text, because padding may not stand in the middle:
// "TQ==" and "WA==" give "M" and "X", which become "TVg=". The run must not be empty, and its
// first word supplies the charset.
std::string merged_word(const std::vector<EncodedWord>& run) {
  std::string bytes;
  for (const auto& w : run) {
    gsize len = 0;
    // GLib reads up to a terminating NUL, which a view into the value does not have.
    const std::string data(w.data);
    guchar* decoded = g_base64_decode(data.c_str(), &len);
    bytes.append(reinterpret_cast<const char*>(decoded), len);
    g_free(decoded);
  }
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = "=?" + std::string(run.front().charset) + "?B?" + encoded + "?=";
  g_free(encoded);
  return out;
}

}  // namespace

std::string merge_split_encoded_words(std::string_view value) {
  const std::vector<EncodedWord> words = find_words(value);
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < words.size()) {
    std::size_t j = i + 1;
    if (is_mergeable(words[i])) {
      while (j < words.size() && is_mergeable(words[j]) &&
             iequals_ascii(words[j].charset, words[i].charset) &&
             only_space(value.substr(words[j - 1].end, words[j].begin - words[j - 1].end))) {
        ++j;
      }
    }
    // A word on its own keeps its exact spelling; it is copied later with the text around it.
    if (j - i >= 2) {
      out.append(value.substr(copied, words[i].begin - copied));
      out += merged_word({words.begin() + static_cast<std::ptrdiff_t>(i),
                                 words.begin() + static_cast<std::ptrdiff_t>(j)});
      // Skipping to the end of the last word also drops the white space between the joined words.
      copied = words[j - 1].end;
    }
    i = j;
  }
  out.append(value.substr(copied));
  return out;
}

}  // namespace vb
