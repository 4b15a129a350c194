// Reads arbitrary bytes as a summary's header block both ways: wherever the
// direct scan takes the block, GMime's parser must read the same fields
// from it. Fails (aborts) on a difference or a crash.
#include "imap/header_fields.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  const auto scanned = vb::scan_header_fields(block);
  const auto parsed = vb::gmime_header_fields(block);
  if (scanned && (!parsed || *parsed != *scanned)) std::abort();
  return 0;
}
