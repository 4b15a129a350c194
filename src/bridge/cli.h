// The command line: parsing `vornel-bridge <command> [options]` into a
// CommandLine, its lookups, and the help and version texts. Pure: no I/O.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/version.h"

namespace vb {

struct CommandLine {
  std::string command;
  std::map<std::string, std::vector<std::string>> options;

  bool present(const std::string& name) const;
  std::optional<std::string> last(const std::string& name) const;
  std::vector<std::string> all(const std::string& name) const;
  // last(name), or "--{name} is required".
  Result<std::string, std::string> required(const std::string& name) const;
  // Absent when not given; "--{name} expects a number, got {value}" when malformed.
  Result<std::optional<std::uint32_t>, std::string> number(const std::string& name) const;
  // Every --uid value split at commas; "--uid is required" when none.
  Result<std::vector<std::uint32_t>, std::string> uid_list() const;
};

// Left to right; the first error stops the parse. An option name that no
// command reads is an error naming the closest known option.
Result<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args);

// The help text, ending in one line feed (the caller prints one more).
std::string help_text();

// "vornel-bridge {kVersion}".
std::string version_line();

}  // namespace vb
