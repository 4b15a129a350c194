// One attachment being saved: its bytes, as they arrive from the server,
// are decoded, hashed (SHA-256) and written to a hidden temporary file in
// the target folder; once complete, the file gets its final name without
// replacing anything ("name (1).ext", ...). A file that never got its name
// is removed when the object dies, so a failure leaves nothing behind.
// Not thread-safe; one fetch writes one object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "parser/transfer_decoder.h"

namespace vb {

class AttachmentFile {
 public:
  // A new temporary file in `folder` for a part in `encoding`. Fails with
  // "create a file in {folder}: {reason}".
  static Result<std::unique_ptr<AttachmentFile>, std::string> create(
      const std::filesystem::path& folder, std::string_view encoding);
  ~AttachmentFile();
  AttachmentFile(const AttachmentFile&) = delete;
  AttachmentFile& operator=(const AttachmentFile&) = delete;

  // The next bytes as sent (still transfer-encoded). A write error is kept
  // and reported by finish(); later bytes are dropped.
  void write(std::string_view encoded);
  // Decodes what is left and writes the file through to the disk.
  Result<void, std::string> finish();
  // Names the finished file `name` in its folder, or the first free
  // numbered variant; returns the path it got.
  Result<std::filesystem::path, std::string> place(const std::string& name);

  std::uint64_t size() const { return size_; }
  // Lower-case hexadecimal SHA-256 of the decoded bytes (after finish()).
  const std::string& sha256() const { return sha256_; }

 private:
  struct Hash;
  AttachmentFile(std::filesystem::path folder, std::filesystem::path temporary, std::FILE* file,
                 std::string_view encoding);
  void store(std::string_view decoded);

  std::filesystem::path folder_;
  std::filesystem::path temporary_;
  std::FILE* file_;
  TransferDecoder decoder_;
  std::unique_ptr<Hash> hash_;
  std::optional<std::string> failure_;
  std::uint64_t size_ = 0;
  std::string sha256_;
  bool placed_ = false;
};

}  // namespace vb
