// Home discovery: finds the desktop client's folder and its vornel.db from
// a fixed list of candidates (--home, VORNEL_HOME, the executable's folder,
// the default places), or reports every place it tried.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "bridge/cli.h"
#include "common/error.h"

namespace vb {

struct HomeResolution {
  std::filesystem::path home;
  std::filesystem::path database;
  std::string resolved_via;
};

// What discovery reads from the process, gathered by the caller.
struct DiscoveryInputs {
  std::optional<std::string> home_option;  // last --home value
  std::optional<std::string> vornel_home;  // VORNEL_HOME
  std::optional<std::filesystem::path> executable;
  std::optional<std::string> user_profile;  // USERPROFILE
  std::optional<std::string> home_env;      // HOME
};

DiscoveryInputs discovery_inputs(const CommandLine& command_line);

Result<HomeResolution, std::string> find_home(const DiscoveryInputs& inputs);

}  // namespace vb
