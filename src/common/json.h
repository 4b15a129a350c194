// JSON values and their two renderings. Objects keep their keys in
// ascending byte order (nlohmann's default std::map), whatever order they
// were added in. Rendering never throws: invalid UTF-8 becomes U+FFFD.
// Both renderings write exactly what nlohmann's dump writes, faster: runs of
// text that need no escape are copied at once.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vb {

using Json = nlohmann::json;

// Two-space indented rendering without a final line feed.
std::string render_pretty(const Json& value);

// No white space between tokens.
std::string render_compact(const Json& value);

// render_compact's text appended to `out`.
void append_compact(const Json& value, std::string& out);

// A string value, or null when absent.
template <class Opt>
Json json_or_null(const Opt& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace vb
