// Names for saved attachments: a name taken from a stranger's mail made safe
// to create inside the folder the user chose, on Windows and elsewhere, and
// the numbered variants that keep an existing file from being overwritten.
// Pure functions over UTF-8 text; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vb {

// Longest name produced, in bytes of UTF-8.
inline constexpr std::size_t kMaxFileNameBytes = 200;

// `name` as a plain file name: only its last path component (after the last
// "/" or "\"), without control, bidirectional-formatting or invisible
// characters, with < > : " | ? * replaced by "_", without leading dots or
// trailing dots and blanks, "_" put before a Windows device name (CON, PRN,
// AUX, NUL, COM0-9, LPT0-9, with any extension), at most kMaxFileNameBytes
// (cut at a character boundary, extension kept). An attached message
// (`content_type` message/rfc822 or message/global) ends in ".eml". An empty
// result becomes "attachment-{index}" with the extension of the content type
// where one is known.
std::string safe_file_name(std::string_view name, std::size_t index,
                           std::string_view content_type);

// "{stem} ({n}){extension}" ("report (2).pdf"), the stem cut so that the
// name stays within kMaxFileNameBytes.
std::string numbered_file_name(std::string_view name, unsigned n);

}  // namespace vb
