// MimeAssembly: the rest of a message still to be written out, as GMime's
// output with the attachments' bodies cut out and the open files those
// bodies come from, base64-encoded a block at a time as the message is
// written. Lets a large message go out while it is still being encoded,
// with no copy of the files held in memory. One owner; not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/file.h"

namespace vb {

class MimeAssembly {
 public:
  // `shell` is the message with each body left out; body i goes at offset
  // `cuts[i]` of it (ascending) and comes from `files[i]`.
  MimeAssembly(std::string shell, std::vector<std::size_t> cuts, std::vector<FileReader> files);

  // About the size of the whole message, from the files' sizes when opened.
  std::size_t expected_size() const { return expected_size_; }

  bool done() const { return body_ == files_.size() && shell_at_ == shell_.size(); }

  // Appends the next piece of the message to `out`: the shell up to the
  // next body, or one block (about 300 KB) of a body's lines. Errors: kind
  // io with the system's text when a file cannot be read.
  Status append_next(std::string& out);

 private:
  Status append_body_block(std::string& out);

  std::string shell_;
  std::vector<std::size_t> cuts_;
  std::vector<FileReader> files_;
  std::size_t expected_size_ = 0;
  std::size_t shell_at_ = 0;  // shell bytes written so far
  std::size_t body_ = 0;      // the body being written, or files_.size()
  bool in_body_ = false;      // the shell is written up to body_'s cut
  std::string block_;         // read buffer, reused for every block
};

}  // namespace vb
