#include "smtp/base64_lines.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/gmime_init.h"
#include "common/text.h"
#include "smtp/protocol.h"

namespace vb {
namespace {

std::string direct(std::string_view bytes) {
  std::string out(base64_lines_size(bytes.size()), '\0');
  write_base64_lines(bytes, out.data());
  return out;
}

// GMime's own base64 encoder, fed in blocks of `block` bytes as its filters
// feed it, with its LF line ends written as CRLF.
std::string through_gmime(std::string_view bytes, std::size_t block) {
  ensure_gmime();
  GMimeEncoding state;
  g_mime_encoding_init_encode(&state, GMIME_CONTENT_ENCODING_BASE64);
  std::string lf;
  std::vector<char> buf(g_mime_encoding_outlen(&state, block) + 8);
  for (std::size_t at = 0; at < bytes.size(); at += block) {
    std::size_t n = std::min(block, bytes.size() - at);
    lf.append(buf.data(), g_mime_encoding_step(&state, bytes.data() + at, n, buf.data()));
  }
  lf.append(buf.data(), g_mime_encoding_flush(&state, nullptr, 0, buf.data()));
  return replace_all(lf, "\n", "\r\n");
}

std::string bytes_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return out;
}

// Sizes on both sides of a group, a line and GMime's 4 KiB blocks.
TEST(Base64Lines, WritesWhatGMimeWrites) {
  for (std::size_t size : {0, 1, 2, 3, 4, 56, 57, 58, 113, 114, 115, 4095, 4096, 4097, 4104, 100003}) {
    const std::string bytes = bytes_of(size);
    const std::string ours = direct(bytes);
    EXPECT_EQ(ours, through_gmime(bytes, 4096)) << size << " bytes";
    EXPECT_EQ(base64_decode(replace_all(ours, "\r\n", "")), bytes) << size << " bytes";
  }
}

TEST(Base64Lines, LinesAreFullExceptTheLast) {
  const std::string out = direct(bytes_of(57 * 3 + 2));
  EXPECT_EQ(out.size(), 3 * 78 + 4 + 2);
  for (std::size_t at : {76, 154, 232}) EXPECT_EQ(out.substr(at, 2), "\r\n") << at;
  EXPECT_EQ(out.substr(out.size() - 4), "w=\r\n");
}

}  // namespace
}  // namespace vb
