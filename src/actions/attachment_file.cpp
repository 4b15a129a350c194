/*
 * Feeds transfer-encoded bytes through a decoder into a temporary file, hashing and counting them
 * on the way, and then renames that file to a free name. The calls run in order: create, write as
 * often as needed, finish once, then place, because size and digest are complete only after
 * finish. The first write failure stays in failure_, which makes later stores do nothing until
 * finish reports it. Until place succeeds, the destructor removes the temporary file.
 */
#include "actions/attachment_file.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "actions/context.h"
#include "actions/file_names.h"
#include "common/utf16.h"
#include "platform/files.h"

namespace vb {
namespace {

// Names tried before giving up on finding a free one.
constexpr unsigned kMaxNumberedNames = 1000;

std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // The high four bits come first, so the byte 0xAF becomes "af".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// A temporary name nobody can guess in advance.
std::string random_hex(std::size_t size) {
  std::random_device random;
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  return hex(reinterpret_cast<const unsigned char*>(bytes.data()), size);
}

}  // namespace

struct AttachmentFile::Hash {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  Hash() { EVP_DigestInit_ex(context, EVP_sha256(), nullptr); }
  ~Hash() { EVP_MD_CTX_free(context); }
};

Result<std::unique_ptr<AttachmentFile>, std::string> AttachmentFile::create(
    const std::filesystem::path& folder, std::string_view encoding) {
  // Created in the target folder itself, so that place only has to rename within one folder.
  // Twelve random bytes give 24 hexadecimal digits.
  const std::filesystem::path temporary = folder / (".vornel-" + random_hex(12) + ".part");
  auto file = create_new_file(temporary);
  if (!file) return Err("create a file in " + display_path(folder) + ": " + file.error());
  return std::unique_ptr<AttachmentFile>(
      new AttachmentFile(folder, temporary, file.value(), encoding));
}

AttachmentFile::AttachmentFile(std::filesystem::path folder, std::filesystem::path temporary,
                               std::FILE* file, std::string_view encoding)
    : folder_(std::move(folder)),
      temporary_(std::move(temporary)),
      file_(file),
      decoder_(encoding),
      hash_(std::make_unique<Hash>()) {}

AttachmentFile::~AttachmentFile() {
  // finish() clears file_, so this closes the stream only when finish() was not reached.
  if (file_ != nullptr) std::fclose(file_);
  if (!placed_) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

void AttachmentFile::store(std::string_view decoded) {
  if (failure_ || decoded.empty()) return;
  if (std::fwrite(decoded.data(), 1, decoded.size(), file_) != decoded.size()) {
    failure_ = std::strerror(errno);
    return;
  }
  // Reached only after a complete fwrite, so digest and size cover the same bytes.
  EVP_DigestUpdate(hash_->context, decoded.data(), decoded.size());
  size_ += decoded.size();
}

void AttachmentFile::write(std::string_view encoded) { store(decoder_.step(encoded)); }

Result<void, std::string> AttachmentFile::finish() {
  // The decoder may still hold the end of an incomplete group; it must be stored before the stream
  // is committed.
  store(decoder_.finish());
  std::FILE* file = file_;
  // Cleared so that the destructor leaves the stream alone once commit_file has been given it.
  file_ = nullptr;
  auto committed = commit_file(file);
  // An earlier write failure is kept in preference to the commit's own error.
  if (!failure_ && !committed) failure_ = committed.error();
  if (failure_) return Err("write " + display_path(temporary_) + ": " + *failure_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(hash_->context, digest, &length);
  sha256_ = hex(digest, length);
  return {};
}

Result<std::filesystem::path, std::string> AttachmentFile::place(const std::string& name) {
  // Tries the plain name at n = 0, then the variants numbered 1 to 1000.
  for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
    const std::string candidate = n == 0 ? name : numbered_file_name(name, n);
    const std::filesystem::path target = folder_ / path_from_utf8(candidate);
    // An error ends the search, while a false value means the name is taken and the next one is
    // tried.
    auto renamed = rename_no_replace(temporary_, target);
    if (!renamed) return Err("save " + display_path(target) + ": " + renamed.error());
    if (renamed.value()) {
      placed_ = true;
      return target;
    }
  }
  return Err("save " + name + ": " + std::to_string(kMaxNumberedNames) +
             " files of that name exist in " + display_path(folder_));
}

}  // namespace vb
