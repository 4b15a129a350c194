#include "parser/transfer_decoder.h"

#include <gmime/gmime.h>

#include "common/gmime_init.h"

namespace vb {

// The library's own decoding filter, the one it applies when message
// reading asks for a part's contents.
// Uuencoded input is handed to the filter in whole lines, which it needs to
// find the "begin" line; a line longer than this goes as it is.
constexpr std::size_t kMaxPendingLine = 64 * 1024;

struct TransferDecoder::State {
  GMimeFilter* filter = nullptr;
  bool whole_lines = false;
  ~State() {
    if (filter != nullptr) g_object_unref(filter);
  }
};

TransferDecoder::TransferDecoder(std::string_view encoding) : state_(std::make_unique<State>()) {
  ensure_gmime();
  const std::string name(encoding);
  const GMimeContentEncoding kind = g_mime_content_encoding_from_string(name.c_str());
  if (kind == GMIME_CONTENT_ENCODING_BASE64 || kind == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
      kind == GMIME_CONTENT_ENCODING_UUENCODE) {
    state_->filter = g_mime_filter_basic_new(kind, FALSE);
    state_->whole_lines = kind == GMIME_CONTENT_ENCODING_UUENCODE;
  }
}

TransferDecoder::~TransferDecoder() = default;

// Uuencoded data ends at its "end" line; what follows is not data (the
// filter, fed line by line, would decode it).
void TransferDecoder::cut_at_end_line() {
  if (ended_) {
    out_.clear();
    return;
  }
  for (std::size_t start = 0; start < out_.size();) {
    std::size_t stop = out_.find('\n', start);
    if (stop == std::string::npos) stop = out_.size();
    std::string_view line(out_.data() + start, stop - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "end") {
      out_.resize(start);
      ended_ = true;
      return;
    }
    start = stop + 1;
  }
}

std::string_view TransferDecoder::step(std::string_view in) {
  if (state_->filter == nullptr) return in;
  if (state_->whole_lines) {
    pending_.append(in);
    const std::size_t end = pending_.rfind('\n');
    if (end == std::string::npos && pending_.size() < kMaxPendingLine) return {};
    const std::size_t take = end == std::string::npos ? pending_.size() : end + 1;
    out_.assign(pending_, 0, take);
    pending_.erase(0, take);
    cut_at_end_line();
  } else {
    out_.assign(in);  // the filter takes a writable buffer
  }
  char* out = nullptr;
  std::size_t out_len = 0;
  std::size_t out_prespace = 0;
  g_mime_filter_filter(state_->filter, out_.data(), out_.size(), 0, &out, &out_len, &out_prespace);
  return std::string_view(out, out_len);
}

std::string_view TransferDecoder::finish() {
  if (state_->filter == nullptr) return {};
  out_ = std::move(pending_);
  pending_.clear();
  if (state_->whole_lines) cut_at_end_line();
  out_.push_back('\0');  // never an empty buffer
  char* out = nullptr;
  std::size_t out_len = 0;
  std::size_t out_prespace = 0;
  g_mime_filter_complete(state_->filter, out_.data(), out_.size() - 1, 0, &out, &out_len,
                         &out_prespace);
  return std::string_view(out, out_len);
}

}  // namespace vb
