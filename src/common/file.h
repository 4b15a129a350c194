// Reading a whole file named by a UTF-8 path, the same way on every platform
// (on Windows the name goes to the system as UTF-16, so any name works).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vb {

// The file's bytes, or the system's text for why it could not be read
// ("No such file or directory").
Result<std::string, std::string> read_file(std::string_view utf8_path);

}  // namespace vb
