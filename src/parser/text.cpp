#include "parser/text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/text.h"
#include "parser/html_entities.h"

namespace vb {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [name](std::string_view n) { return iequals_ascii(n, name); });
}

// What a tag does in html_to_text: nothing, one line feed, or a change of
// the depth of skipped (head, style, title, script) content.
struct TagEffect {
  bool line_break = false;
  int depth_change = 0;
};

// Tag names compare without regard to ASCII case; only a tag holding
// non-ASCII text is lower-cased in full first, since full lower-casing can
// turn some non-ASCII letters into ASCII ones.
TagEffect classify_tag(std::string_view raw) {
  std::string lowered;
  std::string_view text = trim(raw);
  if (!is_ascii(text)) {
    lowered = to_lower_unicode(text);
    text = lowered;
  }
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::size_t len = 0;
  while (len < rest.size() && is_ascii_alnum(rest[len])) ++len;
  const std::string_view name = rest.substr(0, len);

  TagEffect effect;
  if (one_of(name, {"head", "style", "title", "script"})) {
    if (!text.empty() && text.front() == '/') {
      effect.depth_change = -1;
    } else if (text.empty() || text.back() != '/') {
      effect.depth_change = 1;
    }
  } else if (one_of(name, {"p", "br", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6", "div",
                           "table", "blockquote"})) {
    effect.line_break = true;
  }
  return effect;
}

// The references html_to_text decodes. Replacing them one pattern after the
// other (nbsp, amp, lt, gt, quot, #39, apos) over the whole text equals this
// single pass: only the "&" that "&amp;" leaves can start a new reference,
// and then only one of those after amp in that order.
constexpr std::array<std::pair<std::string_view, char>, 5> kAfterAmp = {{
    {"lt;", '<'},
    {"gt;", '>'},
    {"quot;", '"'},
    {"#39;", '\''},
    {"apos;", '\''},
}};

// The reference among kAfterAmp at the start of `text`, with its length.
std::optional<std::pair<char, std::size_t>> reference_after_amp(std::string_view text) {
  for (const auto& [name, decoded] : kAfterAmp) {
    if (text.substr(0, name.size()) == name) return std::make_pair(decoded, name.size());
  }
  return std::nullopt;
}

std::string decode_basic_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(i, amp - i));
    std::string_view rest = text.substr(amp + 1);
    if (rest.substr(0, 5) == "nbsp;") {
      out += ' ';
      i = amp + 6;
    } else if (rest.substr(0, 4) == "amp;") {
      rest.remove_prefix(4);
      if (auto ref = reference_after_amp(rest)) {
        out += ref->first;
        i = amp + 5 + ref->second;
      } else {
        out += '&';
        i = amp + 5;
      }
    } else if (auto ref = reference_after_amp(rest)) {
      out += ref->first;
      i = amp + 1 + ref->second;
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

// Trims every line, drops empty ones but keeps the first of each run as one
// empty line, joins with line feeds and trims the whole.
std::string collapse_lines(std::string_view text, bool trim_start_of_lines) {
  std::string out;
  out.reserve(text.size());
  bool previous_empty = false;
  bool first = true;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const bool empty = trim(line).empty();
    if (empty && previous_empty) continue;
    previous_empty = empty;
    if (!first) out += '\n';
    first = false;
    if (!empty) out += trim_start_of_lines ? trim(line) : trim_end(line);
  }
  const std::string_view kept = trim(out);
  const std::size_t offset = static_cast<std::size_t>(kept.data() - out.data());
  const std::size_t length = kept.size();
  out.resize(offset + length);
  out.erase(0, offset);
  return out;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  int skip_depth = 0;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      // Copy the run of text up to the next tag in one go.
      std::size_t next = html.find('<', i);
      if (next == std::string_view::npos) next = html.size();
      if (skip_depth == 0) out.append(html.substr(i, next - i));
      i = next;
      continue;
    }
    std::size_t close = html.find('>', i + 1);
    const std::size_t end = close == std::string_view::npos ? html.size() : close;
    const TagEffect effect = classify_tag(html.substr(i + 1, end - i - 1));
    i = close == std::string_view::npos ? html.size() : close + 1;
    if (effect.depth_change != 0) {
      skip_depth = std::max(0, skip_depth + effect.depth_change);
    } else if (skip_depth == 0 && effect.line_break) {
      out += '\n';
    }
  }
  return collapse_lines(decode_basic_references(out), true);
}

std::string tidy_text(std::string_view text) {
  std::string no_cr;
  no_cr.reserve(text.size());
  for (char c : text) {
    if (c != '\r') no_cr += c;
  }
  return collapse_lines(no_cr, false);
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

bool looks_like_html(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const char next = s[i + 1];
    if (s[i] == '<' && ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'))) return true;
  }
  return false;
}

bool has_block_tag(std::string_view lower) {
  static constexpr std::array<std::string_view, 24> kBlockTags = {
      "p",  "div", "table", "tbody",      "thead",   "tr",      "td",     "th",
      "ul", "ol",  "li",    "blockquote", "h1",      "h2",      "h3",     "h4",
      "h5", "h6",  "hr",    "pre",        "section", "article", "figure", "center"};
  for (std::string_view tag : kBlockTags) {
    for (char after : {'>', ' ', '\n', '/'}) {
      std::string form = "<";
      form += tag;
      form += after;
      if (lower.find(form) != std::string_view::npos) return true;
    }
  }
  return false;
}

}  // namespace

std::string signature_fragment(std::string_view signature) {
  const std::string_view s = trim(signature);
  if (looks_like_html(s)) {
    if (has_block_tag(to_lower_unicode(s))) return std::string(s);
    return "<p>" + std::string(s) + "</p>";
  }
  return "<p>" + replace_all(escape_html(s), "\n", "<br>") + "</p>";
}

}  // namespace vb
