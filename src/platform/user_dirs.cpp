/*
 * Looks up one key in the text line by line, trimming each line and comparing the whole part
 * before the first equals sign. The quoted value is unescaped, then accepted as an absolute path
 * or one under $HOME. A matching line with an unusable value is skipped, so it leaves an earlier
 * good one in place.
 */
#include "platform/user_dirs.h"

#include "common/text.h"

namespace vb {
namespace {

// The text between the double quotes of `value`, with backslash escapes
// undone; nothing when it is not one quoted string.
std::optional<std::string> unquote(std::string_view value) {
  value = trim(value);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Steps onto the escaped character, so \" adds a plain quote; a backslash at the very end is
    // kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    else if (value[i] == '"') return std::nullopt;
    out += value[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> user_dir(std::string_view dirs_file, std::string_view key,
                                    std::string_view home) {
  std::optional<std::string> found;
  for (std::string_view line : split(dirs_file, '\n')) {
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || trim(line.substr(0, equals)) != key) continue;
    auto value = unquote(line.substr(equals + 1));
    if (!value) continue;
    // "$HOME" is five characters and must end there or meet a slash, so "$HOMEWARD/x" does not
    // count.
    if (value->rfind("$HOME", 0) == 0 && (value->size() == 5 || (*value)[5] == '/')) {
      found = std::string(home) + value->substr(5);
    } else if (!value->empty() && value->front() == '/') {
      found = std::move(*value);
    }
  }
  return found;
}

}  // namespace vb
