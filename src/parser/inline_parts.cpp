#include "parser/inline_parts.h"

#include <algorithm>

#include "common/text.h"
#include "parser/text.h"

namespace vb {
namespace {

// Marks a placeholder's part index. 0xFF never occurs in valid UTF-8, so
// neither the HTML nor html_to_text's output of it holds one otherwise.
constexpr char kMark = '\xFF';

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUriStart = "data:";

std::string uri_head(const InlinePart& part) { return "data:" + part.media_type + ";base64,"; }

// The number of base64 characters for `n` bytes, padding included.
std::size_t base64_size(std::size_t n) { return (n + 2) / 3 * 4; }

// The first `count` characters of the base64 form of `bytes`, encoding only
// the bytes they stand for.
std::string base64_prefix(std::string_view bytes, std::size_t count) {
  std::string out = base64_encode(bytes.substr(0, std::min(bytes.size(), (count + 3) / 4 * 3)));
  out.resize(std::min(count, out.size()));
  return out;
}

// The URI's last character: a tag that ends with the URI is read by it.
char uri_last(const InlinePart& part) {
  if (part.bytes.empty()) return ',';
  if (part.bytes.size() % 3 != 0) return '=';
  return kBase64[static_cast<unsigned char>(part.bytes.back()) & 0x3F];
}

// What stands for part `index` while the HTML becomes text: the URI's
// first five and last characters around the marked index. It holds no
// white space, '<', '>' or '&', like the URI, so the conversion treats it
// as it would the URI; the middle is put back afterwards.
std::string placeholder(const InlinePart& part, std::size_t index) {
  return std::string(kUriStart) + kMark + std::to_string(index) + kMark + uri_last(part);
}

// Text of bounded length, counted in characters.
class BoundedText {
 public:
  explicit BoundedText(std::size_t limit) : limit_(limit) {}

  bool full() const { return chars_ >= limit_; }

  void append(std::string_view text) {
    const std::string_view piece = first_chars(text, limit_ - chars_);
    out_ += piece;
    chars_ += count_chars(piece);
  }

  // The characters of the part's URI between kUriStart and its last one.
  void append_uri_middle(const InlinePart& part) {
    const std::string head = uri_head(part);
    if (part.bytes.empty()) {
      append(std::string_view(head).substr(kUriStart.size(), head.size() - kUriStart.size() - 1));
      return;
    }
    append(std::string_view(head).substr(kUriStart.size()));
    if (full()) return;
    const std::size_t wanted = std::min(limit_ - chars_, base64_size(part.bytes.size()) - 1);
    append(base64_prefix(part.bytes, wanted));
  }

  std::string take() { return std::move(out_); }

 private:
  std::size_t limit_;
  std::size_t chars_ = 0;
  std::string out_;
};

// The converted text with each placeholder's middle replaced by its URI's.
std::string expand(std::string_view text, const std::vector<InlinePart>& parts, std::size_t limit) {
  BoundedText out(limit);
  std::size_t pos = 0;
  while (!out.full() && pos < text.size()) {
    const std::size_t open = text.find(kMark, pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const std::size_t close = text.find(kMark, open + 1);
    if (close == std::string_view::npos) break;  // cannot happen: marks come in pairs
    const auto index = parse_u32(text.substr(open + 1, close - open - 1));
    if (index && *index < parts.size() && !out.full()) out.append_uri_middle(parts[*index]);
    pos = close + 1;
  }
  return out.take();
}

}  // namespace

std::string html_text_with_inline_parts(std::string_view html,
                                        const std::vector<InlinePart>& parts, std::size_t limit) {
  std::string marked(html);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const InlinePart& part = parts[i];
    if (part.id.empty() || part.id.find(kMark) != std::string::npos) continue;
    const std::string reference = "cid:" + part.id;
    if (marked.find(reference) == std::string::npos) continue;
    marked = replace_all(marked, reference, placeholder(part, i));
  }
  return expand(html_to_text(marked), parts, limit);
}

}  // namespace vb
