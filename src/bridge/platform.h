// The operating system seam of the front end: process arguments, the
// environment, the running executable's path and the standard streams.
// The body is picked by the build (platform_posix.cpp, platform_win.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vb {

// The arguments after the program's own path, as UTF-8 where the platform
// gives text (on POSIX they are passed through as bytes).
std::vector<std::string> process_arguments(int argc, char** argv);

// An environment variable's value, or nothing when unset.
std::optional<std::string> env_var(const char* name);

// The running executable's full path, when the platform can tell.
std::optional<std::filesystem::path> executable_path();

// Puts the standard streams in the mode the program writes them in (binary,
// so no byte of a result or a protocol line is translated).
void prepare_standard_streams();

}  // namespace vb
