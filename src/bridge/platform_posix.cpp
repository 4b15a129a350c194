/*
 * Answers the front end's questions about its process from argv, getenv and the /proc/self/exe
 * link.
 */
#include <cstdlib>
#include <system_error>

#include "bridge/platform.h"

namespace vb {

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  // A variable set to nothing gives an empty string, distinct from unset.
  return std::string(value);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a readable /proc link the path is simply unknown.
  if (ec || path.empty()) return std::nullopt;
  return path;
}

void prepare_standard_streams() {}

}  // namespace vb
