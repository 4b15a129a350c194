#include "actions/file_names.h"

#include <array>
#include <cstring>

#include "common/text.h"

namespace vb {
namespace {

// Longest tail of a name that is kept as its extension when it is cut.
constexpr std::size_t kMaxExtensionBytes = 32;

struct TypeExtension {
  std::string_view type;
  std::string_view extension;
};

constexpr std::array<TypeExtension, 28> kExtensions = {{
    {"application/pdf", ".pdf"},       {"application/zip", ".zip"},
    {"application/gzip", ".gz"},       {"application/json", ".json"},
    {"application/xml", ".xml"},       {"application/msword", ".doc"},
    {"application/vnd.ms-excel", ".xls"},
    {"application/vnd.ms-powerpoint", ".ppt"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"application/vnd.oasis.opendocument.text", ".odt"},
    {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
    {"text/plain", ".txt"},            {"text/html", ".html"},
    {"text/csv", ".csv"},              {"text/calendar", ".ics"},
    {"text/xml", ".xml"},              {"image/png", ".png"},
    {"image/jpeg", ".jpg"},            {"image/gif", ".gif"},
    {"image/webp", ".webp"},           {"image/svg+xml", ".svg"},
    {"audio/mpeg", ".mp3"},            {"video/mp4", ".mp4"},
    {"message/rfc822", ".eml"},        {"message/global", ".eml"},
    {"application/ics", ".ics"},
}};

std::string_view extension_for(std::string_view content_type) {
  const std::string type = to_lower_ascii(content_type);
  for (const auto& entry : kExtensions) {
    if (entry.type == type) return entry.extension;
  }
  return {};
}

// Characters that never belong in a file name: controls, and formatting
// characters that can make a name display unlike what it is
// ("invoice<RLO>fdp.exe" shows as "invoiceexe.pdf").
bool dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

std::string clean_characters(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = 0;
    // The name is valid UTF-8 by now; a stray byte would count as one.
    const std::size_t n = std::max<std::size_t>(utf8_decode_at(name, i, c), 1);
    const std::string_view sequence = name.substr(i, n);
    i += n;
    if (dropped(c)) continue;
    if (c < 0x80 && std::strchr("<>:\"|?*", static_cast<char>(c)) != nullptr) {
      out += '_';
    } else {
      out += sequence;
    }
  }
  return out;
}

bool is_edge_junk(char c) { return c == '.' || c == ' '; }

// Without leading dots and blanks (no hidden names, no "." or "..") and
// without trailing dots and blanks (Windows drops them).
std::string_view strip_edges(std::string_view name) {
  name = trim(name);
  while (!name.empty() && is_edge_junk(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_edge_junk(name.back())) name.remove_suffix(1);
  return trim(name);
}

bool is_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string lower = to_lower_ascii(stem);
  for (const char* fixed : {"con", "prn", "aux", "nul"}) {
    if (lower == fixed) return true;
  }
  if (lower.size() < 4 || (lower.compare(0, 3, "com") != 0 && lower.compare(0, 3, "lpt") != 0)) {
    return false;
  }
  const std::string_view digit = std::string_view(lower).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') ||
         digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// The longest start of `text` of at most `bytes` bytes that ends at a
// character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Where a name's extension starts (its last dot, not the first character),
// or the name's size when it has none worth keeping.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) {
    return name.size();
  }
  return dot;
}

// The stem cut so that stem, `middle` and the extension fit the limit.
std::string fit(std::string_view name, std::string_view middle) {
  const std::size_t dot = extension_start(name);
  const std::string_view extension = name.substr(dot);
  const std::size_t room = kMaxFileNameBytes - extension.size() - middle.size();
  std::string_view stem = name.substr(0, dot);
  if (stem.size() > room) {
    stem = cut_utf8(stem, room);
    while (!stem.empty() && is_edge_junk(stem.back())) stem.remove_suffix(1);
  }
  return std::string(stem) + std::string(middle) + std::string(extension);
}

}  // namespace

std::string safe_file_name(std::string_view name, std::size_t index,
                           std::string_view content_type) {
  const std::string valid = make_valid_utf8(name);
  std::string_view base = valid;
  const std::size_t separator = base.find_last_of("/\\");
  if (separator != std::string_view::npos) base.remove_prefix(separator + 1);
  std::string cleaned(strip_edges(clean_characters(base)));
  if (cleaned.empty()) {
    return "attachment-" + std::to_string(index) + std::string(extension_for(content_type));
  }
  if (is_device_name(cleaned)) cleaned.insert(0, "_");
  const std::string_view eml = extension_for(content_type);
  if (eml == ".eml" && !ends_with_ascii_ci(cleaned, eml)) cleaned += eml;
  return fit(cleaned, "");
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  return fit(name, " (" + std::to_string(n) + ")");
}

}  // namespace vb
