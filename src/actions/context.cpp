#include "actions/context.h"

#include "common/text.h"
#include "common/utf16.h"

namespace vb {

std::string display_path(const std::filesystem::path& path) {
  return make_valid_utf8(path_to_utf8(path));
}

}  // namespace vb
