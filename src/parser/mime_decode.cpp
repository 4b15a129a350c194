/*
 * Turns raw header values and body bytes into UTF-8 text and pulls message ids out of header
 * values. Header text is unfolded, cut at a size limit, rid of padded base64 runs, decoded by
 * GMime and passed through make_valid_utf8; the tail beyond the cut skips the decoding. The run
 * merger scans with string_views into the raw value, so that text must outlive them, and one
 * ForwardSearch serves the whole scan. Body bytes take their own path through iconv.
 */
#include "parser/mime_decode.h"

#include <errno.h>
#include <gmime/gmime.h>
#include <iconv.h>

#include <memory>
#include <vector>

#include "common/forward_search.h"
#include "common/gmime_init.h"
#include "common/text.h"

namespace vb {
namespace {

// Memory that GLib allocates has to go back through g_free, not delete. unique_ptr skips the call
// for null, so a failed GMime call can be stored as it is.
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree>;

// CR and LF count too, so a run of words is recognised across the folds of a raw header.
bool is_fold_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

struct EncodedWord {
  std::size_t end = 0;  // one past the closing "?="
  std::string_view charset;
  char encoding = 0;
  std::string_view payload;
};

// The encoded word "=?charset?X?payload?=" starting at `pos`, if any.
// `closes` finds the "?=" after it; successive calls on one text take
// non-decreasing positions, so a scan of the text stays linear however
// many "=?" never close.
std::optional<EncodedWord> encoded_word_at(std::string_view s, std::size_t pos,
                                           ForwardSearch& closes) {
  // `pos` may equal s.size(), as when a run ends the text: substr then gives an empty view, while
  // a larger `pos` would throw.
  if (s.substr(pos, 2) != "=?") return std::nullopt;
  const std::size_t q1 = s.find('?', pos + 2);
  if (q1 == std::string_view::npos || q1 == pos + 2 || q1 + 3 > s.size() || s[q1 + 2] != '?') {
    return std::nullopt;
  }
  // Searching from the payload's start keeps the "?" before it from being taken as part of the
  // closing mark. In "=?utf-8?Q?=41?=" q1 is 7, the search starts at 10 and finds 13, not the "?="
  // at 9; the payload is "=41" and end is 15.
  const std::size_t close = closes.next(q1 + 3);
  if (close == std::string_view::npos) return std::nullopt;
  EncodedWord word;
  word.charset = s.substr(pos + 2, q1 - pos - 2);
  word.encoding = s[q1 + 1];
  word.payload = s.substr(q1 + 3, close - q1 - 3);
  word.end = close + 2;
  for (char c : word.charset) {
    if (is_fold_space(c)) return std::nullopt;
  }
  for (char c : word.payload) {
    if (is_fold_space(c) || c == '?') return std::nullopt;
  }
  return word;
}

// An empty payload passes, and "=" is accepted at any position.
bool is_b_word(const EncodedWord& w) {
  if (w.encoding != 'B' && w.encoding != 'b') return false;
  for (char c : w.payload) {
    if (!is_base64_char(c)) return false;
  }
  return true;
}

std::string base64_decode(std::string_view payload) {
  std::string copy(payload);
  gsize len = 0;
  std::unique_ptr<guchar, GFree> bytes(g_base64_decode(copy.c_str(), &len));
  return std::string(reinterpret_cast<const char*>(bytes.get()), len);
}

// Each payload is decoded on its own, since padding ends a base64 stream: "YQ==" and "Yg==" give
// "a" and "b", encoded again as "YWI=". Joining bytes before any charset conversion also keeps a
// character split between two words whole. `run` must not be empty.
std::string merged_word(const std::vector<EncodedWord>& run) {
  std::string bytes;
  for (const EncodedWord& w : run) bytes += base64_decode(w.payload);
  GString encoded(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return "=?" + std::string(run.front().charset) + "?B?" + encoded.get() + "?=";
}

// Padding in the last word is harmless, as nothing follows it, so "YWJj" then "Yg==" needs no
// merge.
bool needs_merge(const std::vector<EncodedWord>& run) {
  for (std::size_t i = 0; i + 1 < run.size(); ++i) {
    if (run[i].payload.find('=') != std::string_view::npos) return true;
  }
  return false;
}

// The run of adjacent same-charset B words starting with `first`.
std::vector<EncodedWord> b_word_run(std::string_view s, const EncodedWord& first,
                                    ForwardSearch& closes) {
  std::vector<EncodedWord> run{first};
  for (;;) {
    std::size_t next = run.back().end;
    while (next < s.size() && is_fold_space(s[next])) ++next;
    // The word that ends the run may be looked up again by the caller, which resumes at
    // run.back().end; the repeated position still satisfies the order `closes` needs.
    auto word = encoded_word_at(s, next, closes);
    if (!word || !is_b_word(*word) || !iequals_ascii(word->charset, first.charset)) break;
    run.push_back(*word);
  }
  return run;
}

void append_converted(std::string& out, iconv_t cd, std::string_view bytes) {
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buf[4096];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // Output is kept before the result is checked, because iconv may have converted part of the
    // input before it stopped. E2BIG only means `buf` is full, and the next round goes on from the
    // advanced `in`.
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // An invalid or incomplete sequence: mark it and resume after one byte.
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
    // Returns the converter to its initial state, so a broken sequence doesn't affect how the
    // following bytes are read.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A call without input writes out what the converter still holds back; some keep a character to
  // combine it with the next one.
  char* o = buf;
  std::size_t o_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buf, static_cast<std::size_t>(o - buf));
}

bool is_label(std::string_view charset, std::initializer_list<std::string_view> labels) {
  for (std::string_view label : labels) {
    if (iequals_ascii(charset, label)) return true;
  }
  return false;
}

}  // namespace

std::string merge_padded_b_words(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  ForwardSearch closes(raw, "?=");
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t start = raw.find("=?", i);
    if (start == std::string_view::npos) break;
    auto word = encoded_word_at(raw, start, closes);
    if (!word || !is_b_word(*word)) {
      // Only the "=?" is stepped over, so a valid word that begins inside the rejected text is
      // still found.
      out.append(raw.substr(i, start + 2 - i));
      i = start + 2;
      continue;
    }
    out.append(raw.substr(i, start - i));
    const std::vector<EncodedWord> run = b_word_run(raw, *word, closes);
    // A merged run loses the white space between its words, which decoding ignores anyway; other
    // runs are copied byte for byte.
    if (run.size() > 1 && needs_merge(run)) {
      out += merged_word(run);
    } else {
      out.append(raw.substr(start, run.back().end - start));
    }
    i = run.back().end;
  }
  if (i < raw.size()) out.append(raw.substr(i));
  return out;
}

std::string unfold_header(std::string_view raw) {
  const std::string merged = merge_padded_b_words(raw);
  GString unfolded(g_mime_utils_header_unfold(merged.c_str()));
  return unfolded ? std::string(unfolded.get()) : std::string();
}

std::size_t decoded_prefix_size(std::string_view value) {
  if (value.size() <= kMaxDecodedHeaderBytes) return value.size();
  // Encoded words hold no white space, so a cut at white space splits none.
  const std::size_t space = value.find_last_of(" \t", kMaxDecodedHeaderBytes);
  // The space itself stays in the undecoded tail. One at index 0 is refused, since the decoded
  // part would be empty.
  if (space != std::string_view::npos && space > 0) return space;
  // value[cut] exists because the value is longer than the limit. If a three-byte character starts
  // at 4095, the byte at 4096 is a continuation byte and the cut moves back to 4095.
  std::size_t cut = kMaxDecodedHeaderBytes;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string decode_encoded_words(std::string_view value,
                                 std::string (*repair)(std::string_view)) {
  const std::size_t cut = decoded_prefix_size(value);
  // The cut is an index into `value`, and `repair` can change the length, so it is given just the
  // head.
  const std::string head = repair(value.substr(0, cut));
  GString decoded(g_mime_utils_header_decode_text(nullptr, head.c_str()));
  std::string text = make_valid_utf8(decoded ? std::string_view(decoded.get()) : std::string_view());
  if (cut < value.size()) text += make_valid_utf8(value.substr(cut));
  return text;
}

InternetAddressList* parse_address_list(std::string_view value) {
  const std::string text(value);
  GMimeParserOptions* options =
      value.size() <= kMaxDecodedHeaderBytes ? nullptr : message_parser_options();
  return internet_address_list_parse(options, text.c_str());
}

// Unlike unfold_header, this unfolds before merging, so the size limit counts unfolded bytes.
std::string decode_header_text(std::string_view raw) {
  const std::string value(raw);
  GString unfolded(g_mime_utils_header_unfold(value.c_str()));
  return decode_encoded_words(unfolded ? std::string_view(unfolded.get()) : std::string_view(),
                              merge_padded_b_words);
}

std::string bytes_to_utf8(std::string_view bytes, const char* charset) {
  if (charset == nullptr || is_label(charset, {"utf-8", "utf8", "us-ascii", "ascii"})) {
    return make_valid_utf8(bytes);
  }
  std::string name = charset;
  // The two charsets differ in 0x80 to 0x9F: byte 0x93 becomes a curly quote instead of a control
  // character.
  if (is_label(name, {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1"})) {
    name = "windows-1252";
  }
  const char* iconv_name = g_mime_charset_iconv_name(name.c_str());
  iconv_t cd = iconv_open("UTF-8", iconv_name ? iconv_name : name.c_str());
  // iconv_open reports failure as -1, not null.
  if (cd == reinterpret_cast<iconv_t>(-1)) return make_valid_utf8(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  append_converted(out, cd, bytes);
  iconv_close(cd);
  return make_valid_utf8(out);
}

namespace {

// The ids of a Message-ID, In-Reply-To or References value, in order,
// untrimmed: every bracketed id, or without brackets the words that hold
// an "@" (or the only word).
std::vector<std::string_view> id_candidates(std::string_view value) {
  std::vector<std::string_view> ids;
  for (std::size_t pos = value.find('<'); pos != std::string_view::npos;
       pos = value.find('<', pos + 1)) {
    const std::size_t close = value.find('>', pos + 1);
    if (close == std::string_view::npos) break;
    ids.push_back(value.substr(pos + 1, close - pos - 1));
    pos = close;
  }
  // Bracketed ids win: in "note of Monday <a@b>" the loose words are ignored.
  if (!ids.empty()) return ids;
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (is_fold_space(value[i]) || value[i] == ',')) ++i;
    std::size_t end = i;
    while (end < value.size() && !is_fold_space(value[end]) && value[end] != ',') ++end;
    if (end > i) words.push_back(value.substr(i, end - i));
    i = end;
  }
  for (std::string_view w : words) {
    if (w.find('@') != std::string_view::npos) ids.push_back(w);
  }
  // A lone "abc" is taken as an id, but "foo bar" yields none.
  if (ids.empty() && words.size() == 1) ids.push_back(words.front());
  return ids;
}

}  // namespace

std::optional<std::string> last_message_id(std::string_view value) {
  const std::vector<std::string_view> ids = id_candidates(value);
  if (ids.empty()) return std::nullopt;
  const std::string_view id = trim(ids.back());
  if (id.empty()) return std::nullopt;
  return make_valid_utf8(id);
}

std::vector<std::string> message_ids(std::string_view value) {
  std::vector<std::string> out;
  for (std::string_view candidate : id_candidates(value)) {
    const std::string_view id = trim(candidate);
    if (!id.empty()) out.push_back(make_valid_utf8(id));
  }
  return out;
}

}  // namespace vb
