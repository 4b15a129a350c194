// Pure conversions of database values into Account fields: the shortest
// plain decimal text of a double, the clamping of a double to a 64-bit
// integer, and the 16-bit port cut. No database or I/O; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vb {

// The shortest decimal text that reads back as the same double, written
// without an exponent (3.0 -> "3", 0.25 -> "0.25", 1e20 -> "100000000000000000000").
// Infinities give "inf" / "-inf" and NaN gives "NaN".
std::string real_to_text(double value);

// Truncates toward zero; NaN gives 0, values beyond the range give the
// nearest limit.
std::int64_t real_to_i64(double value);

// Text parsed as a signed 64-bit decimal ("+"/"-" then ASCII digits only);
// nothing when it does not parse.
std::optional<std::int64_t> text_to_i64(std::string_view text);

// The low 16 bits of a 64-bit number (70000 -> 4464, -1 -> 65535).
std::uint16_t port_bits(std::int64_t value);

}  // namespace vb
