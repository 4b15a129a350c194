#include "common/json.h"

namespace vb {

// nlohmann's serializer already writes exactly the escapes we want: \" and \\,
// \b \f \n \r \t, other control characters as \u00xx in lower case, and
// everything else (including "/", DEL and non-ASCII) as raw UTF-8. Floats
// come out in shortest round-trip form and non-finite ones as null.
std::string render_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string render_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vb
