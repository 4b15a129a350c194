// Fuzz target for the attachment body encoder: for any input its base64
// lines equal GMime's encoder's (LF line ends written as CRLF), fed to GMime
// in blocks whose size comes from the input, and fill exactly the size the
// encoder promised.
#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/gmime_init.h"
#include "smtp/base64_lines.h"

namespace {

std::string through_gmime(std::string_view bytes, std::size_t block) {
  GMimeEncoding state;
  g_mime_encoding_init_encode(&state, GMIME_CONTENT_ENCODING_BASE64);
  std::vector<char> buf(g_mime_encoding_outlen(&state, block) + 8);
  std::string out;
  auto take = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') out += '\r';
      out += buf[i];
    }
  };
  for (std::size_t at = 0; at < bytes.size(); at += block) {
    const std::size_t n = std::min(block, bytes.size() - at);
    take(g_mime_encoding_step(&state, bytes.data() + at, n, buf.data()));
  }
  take(g_mime_encoding_flush(&state, nullptr, 0, buf.data()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vb::ensure_gmime();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t size_out = vb::base64_lines_size(input.size());
  std::string ours(size_out + 1, '#');  // one guard byte past the promised end
  vb::write_base64_lines(input, ours.data());
  if (ours.back() != '#') std::abort();
  ours.pop_back();
  const std::size_t block = 1 + (size > 0 ? data[0] * 17 : 4095);
  if (ours != through_gmime(input, block)) std::abort();
  return 0;
}
