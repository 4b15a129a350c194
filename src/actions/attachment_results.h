// The JSON results of saving and reading attachments, built from plain
// values so that the operations never assemble JSON themselves. Pure
// functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace vb {

struct SavedAttachment {
  std::uint32_t index = 0;
  std::optional<std::string> filename;  // as the message names it
  std::string content_type;
  std::string path;  // where it was saved, as displayed text
  std::uint64_t size = 0;  // bytes written
  std::string sha256;      // lower-case hexadecimal
};

// {"account", "folder", "uid", "directory", "saved": [{"index", "filename",
// "contentType", "path", "size", "sha256"}, ...]}.
Json saved_attachments_json(const std::string& account, const std::string& folder,
                            std::uint32_t uid, const std::string& directory,
                            const std::vector<SavedAttachment>& saved);

struct AttachmentText {
  std::uint32_t index = 0;
  std::optional<std::string> filename;
  std::string content_type;
  std::string text;  // whole; cut to max_chars here
  bool cut = false;  // only the start of the part was read
  std::optional<Json> message;  // an attached message's headers
};

// {"account", "folder", "uid", "index", "filename", "contentType", "text",
// "truncated"} and, for an attached message, "message" with its headers.
// `text` holds at most `max_chars` characters; `truncated` is true when it
// was cut here or only the start of the part was read.
Json attachment_text_json(const std::string& account, const std::string& folder,
                          std::uint32_t uid, const AttachmentText& part, std::uint32_t max_chars);

}  // namespace vb
