// UTF-8 <-> UTF-16 conversions for the platform seams that speak UTF-16
// (process arguments, environment, paths, stored credentials), and the
// little-endian byte form of UTF-16 used by stored credential blobs, and
// paths to and from UTF-8.
// Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vb {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// UTF-16 to UTF-8; nothing when the text holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-8 to UTF-16; nothing when the text is not valid UTF-8 (overlong forms,
// encoded surrogates and values above U+10FFFF included).
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// The code units as little-endian bytes, without a terminator.
std::string utf16le_bytes(std::u16string_view text);

// Little-endian bytes back to code units; nothing for an odd byte count.
std::optional<std::u16string> utf16le_units(std::string_view bytes);


// A path from UTF-8 text and back, the same on every platform (a plain
// std::string converts through the C locale on Windows, which is not UTF-8
// and fails on characters outside Latin-1).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace vb
