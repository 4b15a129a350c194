// Look-up of character references: the HTML standard's named references
// and numeric ones. Immutable tables; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vb {

// The UTF-8 text of a named reference, given its name without "&" but with
// its ";" (for example "amp;"); nullopt when the name is not in the table.
std::optional<std::string_view> named_reference(std::string_view name);

// The UTF-8 text of a numeric reference's body: "#65", "#x42" or "#X42".
// Values the HTML standard does not allow (zero, surrogates, beyond
// U+10FFFF) give U+FFFD, and 0x80..0x9F map as windows-1252, as browsers
// do. nullopt when the body is not a well-formed number.
std::optional<std::string> numeric_reference(std::string_view body);

}  // namespace vb
