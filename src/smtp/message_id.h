// Message-IDs for the messages this program composes:
// "{128 random bits as 32 hex digits}@{domain of the From address}", the
// domain lower-cased, or a fixed ".invalid" domain when the From has none
// that can stand in an id. Ids are kept without angle brackets; the MIME
// builder and the Resend request add them. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

inline constexpr const char* kFallbackIdDomain = "vornel-bridge.invalid";

// The lower-cased domain of the From text's address when it is a plain
// ASCII host name (letters, digits, hyphens, dots); otherwise the fallback.
std::string message_id_domain(std::string_view from);

// The id for 16 random bytes and a From text. Pure.
std::string format_message_id(const std::array<std::uint8_t, 16>& random, std::string_view from);

// Whether an id (without brackets) can be written into a header as it is:
// 1 to 250 printable ASCII characters, none of them a space, "<" or ">".
bool is_header_safe_id(std::string_view id);

// "<a> <b> ...": the ids in angle brackets, joined by single spaces.
std::string bracketed_ids(const std::vector<std::string>& ids);

// A fresh id from the system's cryptographic random source.
std::string new_message_id(std::string_view from);

}  // namespace vb
