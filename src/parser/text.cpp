#include "parser/text.h"

#include <algorithm>
#include <array>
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

// Lower-cases a tag's text; ASCII-only text (the usual case) takes the fast path.
std::string lower_tag_text(std::string_view text) {
  return is_ascii(text) ? to_lower_ascii(text) : to_lower_unicode(text);
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What a tag does in html_to_text: nothing, one line feed, or a change of
// the depth of skipped (head, style, title, script) content.
struct TagEffect {
  bool line_break = false;
  int depth_change = 0;
};

TagEffect classify_tag(std::string_view raw) {
  const std::string text = lower_tag_text(trim(raw));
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

// Replaces the few character references html_to_text decodes, in order.
std::string decode_basic_references(std::string text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRefs = {{
      {"&nbsp;", " "},
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&apos;", "'"},
  }};
  for (const auto& [from, to] : kRefs) {
    if (text.find(from) != std::string::npos) text = replace_all(text, from, to);
  }
  return text;
}

// Trims every line, drops empty ones but keeps the first of each run as one
// empty line, joins with line feeds and trims the whole.
std::string collapse_lines(std::string_view text, bool trim_start_of_lines) {
  std::string out;
  out.reserve(text.size());
  bool previous_empty = false;
  bool first = true;
  for (std::string_view line : split(text, '\n')) {
    const bool empty = trim(line).empty();
    if (empty && previous_empty) continue;
    previous_empty = empty;
    if (!first) out += '\n';
    first = false;
    if (!empty) out += trim_start_of_lines ? trim(line) : trim_end(line);
  }
  return std::string(trim(out));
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
  return collapse_lines(decode_basic_references(std::move(out)), true);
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
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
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
      "p",  "div", "table", "tbody", "thead",      "tr",  "td",      "th",
      "ul", "ol",  "li",    "blockquote", "h1",   "h2",  "h3",      "h4",
      "h5", "h6",  "hr",    "pre",   "section",    "article", "figure", "center"};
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
