/*
 * Locates the mail database by probing an ordered list of places and stopping at the first that
 * holds it. discovery_inputs takes the option, environment and executable path from the process;
 * find_home sees those values only through its argument, so tests can supply their own, though it
 * still looks at the real disk. candidates orders the places and try_candidate accepts several
 * forms of path for each.
 */
#include "bridge/home.h"

#include <vector>

#include "actions/context.h"
#include "platform/platform.h"
#include "common/text.h"
#include "common/utf16.h"

namespace vb {
namespace {

namespace fs = std::filesystem;

struct Candidate {
  fs::path path;
  std::string label;
};

bool is_file(const fs::path& p) {
  std::error_code ec;
  // With the error_code overload, a missing or unreachable path counts as no file and does not
  // throw.
  return fs::is_regular_file(p, ec);
}

// "Has an extension": a dot somewhere after the first character of the last
// component, which is not "..".
bool has_extension(const fs::path& p) {
  std::string name = path_to_utf8(p.filename());
  // Searching from index 1 leaves out dotfiles: "Vornel.exe" has an extension, ".config" has none.
  return name != ".." && name.find('.', 1) != std::string::npos;
}

// The parent, or the path itself when it has none (a root). The parent of a
// single relative component is the empty path, the current directory.
fs::path parent_or_self(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent == p ? p : parent;
}

bool has_parent(const fs::path& p) { return p.parent_path() != p && !p.empty(); }

std::vector<Candidate> candidates(const DiscoveryInputs& in) {
  std::vector<Candidate> out;
  if (in.home_option) out.push_back({path_from_utf8(*in.home_option), "--home"});
  // A value that is blank or not UTF-8 adds no candidate, so it does not appear among the tried
  // places either.
  if (in.vornel_home && is_valid_utf8(*in.vornel_home)) {
    auto trimmed = trim(*in.vornel_home);
    if (!trimmed.empty()) out.push_back({path_from_utf8(trimmed), "VORNEL_HOME"});
  }
  if (in.executable && in.executable->has_parent_path()) {
    out.push_back({in.executable->parent_path(), "bridge exe directory"});
  }
  if (in.user_profile) {
    out.push_back({path_from_utf8(*in.user_profile) / "Desktop" / "Vornel-Mail",
                   "default (Desktop\\Vornel-Mail)"});
  }
  if (in.home_env) {
    out.push_back({path_from_utf8(*in.home_env) / "Vornel-Mail", "default (~/Vornel-Mail)"});
  }
  return out;
}

std::optional<HomeResolution> try_candidate(const Candidate& c) {
  const fs::path& p = c.path;
  // A path to a file such as Mail/Vornel.exe stands for its folder, Mail. Given
  // Mail/vornel-files/vornel.db, w becomes Mail/vornel-files, the second check matches and home is
  // Mail.
  fs::path w = (is_file(p) && has_extension(p)) ? parent_or_self(p) : p;
  if (fs::path db = w / "vornel-files" / "vornel.db"; is_file(db)) {
    return HomeResolution{w, db, c.label};
  }
  if (fs::path db = w / "vornel.db"; is_file(db)) {
    return HomeResolution{parent_or_self(w), db, c.label};
  }
  if (is_file(w) && w.filename() == "vornel.db") {
    fs::path home = has_parent(w) && has_parent(w.parent_path()) ? w.parent_path().parent_path() : w;
    return HomeResolution{home, w, c.label};
  }
  return std::nullopt;
}

}  // namespace

DiscoveryInputs discovery_inputs(const CommandLine& command_line) {
  // Filled by position, so the order must follow the struct's fields; several share a type, and a
  // swap would still compile.
  return DiscoveryInputs{command_line.last("home"), env_var("VORNEL_HOME"), executable_path(),
                         env_var("USERPROFILE"), env_var("HOME")};
}

Result<HomeResolution, std::string> find_home(const DiscoveryInputs& inputs) {
  std::string tried;
  for (const auto& c : candidates(inputs)) {
    if (auto found = try_candidate(c)) return *found;
    // Strips a file name as try_candidate does, so the report shows the folder that was searched.
    // Each candidate gets one line, naming its vornel-files form only.
    fs::path w = (is_file(c.path) && has_extension(c.path)) ? parent_or_self(c.path) : c.path;
    if (!tried.empty()) tried += '\n';
    tried += "  " + display_path(w / "vornel-files" / "vornel.db") + " (" + c.label + ")";
  }
  return Err(
      "could not find a Vornel database. Point the bridge at the folder holding Vornel.exe with "
      "--home <path> or the VORNEL_HOME environment variable.\ntried:\n" +
      tried);
}

}  // namespace vb
