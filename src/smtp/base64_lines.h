// Base64 in the form a MIME body carries it: lines of 76 characters (57
// input bytes each), every line ended by CRLF, the last one shorter, and
// nothing at all for no input. Written straight into a caller's buffer so a
// large attachment is encoded in one pass. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace vb {

// Input bytes per encoded line.
inline constexpr std::size_t kBase64LineBytes = 57;

// The number of characters write_base64_lines writes for `size` bytes.
std::size_t base64_lines_size(std::size_t size);

// Writes exactly base64_lines_size(bytes.size()) characters at `out`.
void write_base64_lines(std::string_view bytes, char* out);

}  // namespace vb
