/*
 * Makes a path printable by passing its string through make_valid_utf8.
 */
#include "bridge/context.h"

#include "common/text.h"

namespace vb {

std::string display_path(const std::filesystem::path& path) {
  return make_valid_utf8(path.string());
}

}  // namespace vb
