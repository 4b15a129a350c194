/*
 * Cuts a byte stream into lines while bounding the memory that one unfinished line can take. The
 * caller appends a chunk, calls next_line until it returns nothing, and calls finish once at end
 * of input. Draining between chunks matters, because next_line is where an over-long line is
 * noticed and dropped.
 */
#include "mcp/line_buffer.h"

#include <utility>

namespace vb {
namespace {

InputLine make_line(std::string_view text, bool too_long) {
  if (too_long) return {std::string(), true};
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return {std::string(text), false};
}

}  // namespace

void LineBuffer::append(std::string_view bytes) {
  if (!discarding_) {
    if (head_ > 0) {  // drop the lines already handed out before growing
      pending_.erase(0, head_);
      scanned_ -= head_;
      head_ = 0;
    }
    pending_.append(bytes);
    return;
  }
  // Inside an over-long line: keep nothing before its line feed.
  auto lf = bytes.find('\n');
  if (lf == std::string_view::npos) return;
  pending_.assign("\n");  // stands for the end of the discarded line
  pending_.append(bytes.substr(lf + 1));
  head_ = 0;
  scanned_ = 0;
  discarding_ = false;
  first_too_long_ = true;
}

std::optional<InputLine> LineBuffer::next_line() {
  auto lf = pending_.find('\n', scanned_);
  if (lf == std::string::npos) {
    scanned_ = pending_.size();
    // No line feed has arrived and the line already exceeds the bound, so its bytes are dropped
    // now. With a bound of 16 this happens at 17 pending bytes; append then skips input up to the
    // next line feed.
    if (!discarding_ && pending_.size() - head_ > max_line_) {
      discarding_ = true;
      pending_.clear();
      head_ = 0;
      scanned_ = 0;
    }
    return std::nullopt;
  }
  std::size_t length = lf - head_;
  bool too_long = first_too_long_ || length > max_line_;
  InputLine line = make_line(std::string_view(pending_).substr(head_, length), too_long);
  head_ = lf + 1;
  scanned_ = head_;
  first_too_long_ = false;
  return line;
}

std::optional<InputLine> LineBuffer::finish() {
  if (discarding_) {
    discarding_ = false;
    pending_.clear();
    head_ = scanned_ = 0;
    return InputLine{std::string(), true};
  }
  std::string_view rest = std::string_view(pending_).substr(head_);
  if (rest.empty()) return std::nullopt;
  InputLine line = make_line(rest, rest.size() > max_line_);
  pending_.clear();
  head_ = scanned_ = 0;
  return line;
}

}  // namespace vb
