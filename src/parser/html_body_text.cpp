// html_body_text: HTML rendered as text token by token. Only br and closing
// p tags break lines; text around other tags joins exactly as the source
// spaced it; character references are decoded.
#include "common/text.h"
#include "parser/html_entities.h"
#include "parser/text.h"

namespace vb {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends a token, decoded when it is a character reference.
void append_token(std::string& out, std::string_view token) {
  if (token.size() > 2 && token.front() == '&' && token.back() == ';') {
    const std::string_view body = token.substr(1, token.size() - 2);
    if (body.front() == '#') {
      if (auto text = numeric_reference(body)) {
        out += *text;
        return;
      }
    } else if (auto text = named_reference(token.substr(1))) {
      out += *text;
      return;
    }
  }
  out += token;
}

class BodyTextRenderer {
 public:
  explicit BodyTextRenderer(std::string_view html) : html_(html) { out_.reserve(html.size()); }

  std::string run() {
    for (std::size_t i = 0; i < html_.size(); ++i) {
      i = in_tag_ ? tag_byte(i) : text_byte(i);
    }
    if (!in_tag_) flush(html_.size());
    return std::move(out_);
  }

 private:
  // One byte outside a tag; returns the index of the last byte consumed.
  std::size_t text_byte(std::size_t i) {
    const char c = html_[i];
    if (c == '<') {
      flush(i);
      if (html_.substr(i + 1, 3) == "!--") return skip_comment(i + 4);
      in_tag_ = true;
      tag_close_ = false;
      tag_tokens_ = 0;
      tag_token_start_ = kNone;
    } else if (is_html_space(c)) {
      flush(i);
      space_before_ = true;
    } else if (c == '&') {
      flush(i);
      token_start_ = i;
    } else if (c == ';') {
      if (token_start_ == kNone) token_start_ = i;
      flush(i + 1);
    } else if (token_start_ == kNone) {
      token_start_ = i;
    }
    return i;
  }

  // A comment runs to the next "-->" (or the end); nothing in it shows.
  std::size_t skip_comment(std::size_t from) {
    const std::size_t end = html_.find("-->", std::min(from, html_.size()));
    return end == kNone ? html_.size() : end + 2;
  }

  std::size_t tag_byte(std::size_t i) {
    const char c = html_[i];
    if (c == '>') {
      end_tag_token(i);
      in_tag_ = false;
      apply_tag();
    } else if (is_html_space(c) || c == '/') {
      if (c == '/' && tag_tokens_ == 0 && tag_token_start_ == kNone) tag_close_ = true;
      end_tag_token(i);
    } else if (tag_token_start_ == kNone) {
      tag_token_start_ = i;
    }
    return i;
  }

  void end_tag_token(std::size_t end) {
    if (tag_token_start_ == kNone) return;
    if (tag_tokens_ == 0) first_tag_token_ = html_.substr(tag_token_start_, end - tag_token_start_);
    ++tag_tokens_;
    tag_token_start_ = kNone;
  }

  void apply_tag() {
    if (tag_tokens_ != 1) return;
    if (iequals_ascii(first_tag_token_, "br") ||
        (tag_close_ && iequals_ascii(first_tag_token_, "p"))) {
      if (in_head_) return;
      out_ += '\n';
      at_line_start_ = true;
      space_before_ = false;
    } else if (iequals_ascii(first_tag_token_, "head")) {
      in_head_ = !tag_close_;
    }
  }

  // Emits the pending token, which ends before `end`.
  void flush(std::size_t end) {
    if (token_start_ == kNone) return;
    const std::string_view token = html_.substr(token_start_, end - token_start_);
    token_start_ = kNone;
    if (in_head_) {
      space_before_ = false;
      return;
    }
    if (space_before_ && !at_line_start_) out_ += ' ';
    append_token(out_, token);
    at_line_start_ = false;
    space_before_ = false;
  }

  std::string_view html_;
  std::string out_;
  bool in_tag_ = false;
  bool in_head_ = false;
  bool tag_close_ = false;
  bool space_before_ = false;
  bool at_line_start_ = true;
  std::size_t token_start_ = kNone;
  std::size_t tag_token_start_ = kNone;
  std::size_t tag_tokens_ = 0;
  std::string_view first_tag_token_;
};

}  // namespace

std::string html_body_text(std::string_view html) { return BodyTextRenderer(html).run(); }

}  // namespace vb
