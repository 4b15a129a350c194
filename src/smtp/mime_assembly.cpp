#include "smtp/mime_assembly.h"

#include <algorithm>

#include "smtp/base64_lines.h"

namespace vb {

namespace {

// Input bytes per block: whole lines, so blocks encoded one after another
// give the lines the whole file would.
constexpr std::size_t kBlockBytes = kBase64LineBytes * 4096;

}  // namespace

MimeAssembly::MimeAssembly(std::string shell, std::vector<std::size_t> cuts,
                           std::vector<FileReader> files)
    : shell_(std::move(shell)), cuts_(std::move(cuts)), files_(std::move(files)) {
  expected_size_ = shell_.size();
  for (const auto& file : files_) {
    expected_size_ += base64_lines_size(static_cast<std::size_t>(file.size_hint().value_or(0)));
  }
}

Status MimeAssembly::append_next(std::string& out) {
  if (in_body_) return append_body_block(out);
  const std::size_t end = body_ < files_.size() ? cuts_[body_] : shell_.size();
  out.append(shell_, shell_at_, end - shell_at_);
  shell_at_ = end;
  in_body_ = body_ < files_.size();
  return {};
}

Status MimeAssembly::append_body_block(std::string& out) {
  block_.resize(kBlockBytes);
  auto n = files_[body_].read(block_.data(), kBlockBytes);
  if (!n) return Err(io_error(n.error()));
  const std::size_t at = out.size();
  out.resize(at + base64_lines_size(*n));
  write_base64_lines(std::string_view(block_.data(), *n), out.data() + at);
  if (*n < kBlockBytes) {  // the end of the file
    in_body_ = false;
    ++body_;
  }
  return {};
}

}  // namespace vb
