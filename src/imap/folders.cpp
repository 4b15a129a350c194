/*
 * Picks folders out of a list that has already been fetched, by path, by special-use attribute or
 * by name. Each finder tries its rules from the most to the least certain and stops at the first
 * that gives a result. Attributes and paths are compared ignoring ASCII case where the rule allows
 * it, while well-known names are matched on the last path part after Unicode lower-casing. Results
 * are copies of the server's own spelling of the path, ready to be sent back to it.
 */
#include "imap/folders.h"

#include <array>
#include <span>

#include "common/text.h"

namespace vb {
namespace {

// "INBOX.Archive" with delimiter "." gives "Archive". The view points into folder.path, so the
// folder must outlive it.
std::string_view last_part(const FolderInfo& folder) {
  const std::string_view path = folder.path;
  if (!folder.delimiter || folder.delimiter->empty()) return path;
  const auto at = path.rfind(*folder.delimiter);
  if (at == std::string_view::npos) return path;
  return path.substr(at + folder.delimiter->size());
}

bool has_attribute(const FolderInfo& folder, std::string_view wanted) {
  for (const auto& attribute : folder.attributes) {
    // Attributes may come with or without leading backslashes; `wanted` must be given without.
    std::string_view bare = attribute;
    while (!bare.empty() && bare.front() == '\\') bare.remove_prefix(1);
    if (iequals_ascii(bare, wanted)) return true;
  }
  return false;
}

bool is_selectable(const FolderInfo& folder) { return !has_attribute(folder, "NoSelect"); }

constexpr std::array<std::string_view, 6> kTrashNames = {
    "trash", "deleted", "deleted items", "deleted messages", "bin", "lixo"};

// Entries must be lower case, since has_name lowers only the folder's side.
constexpr std::array<std::string_view, 5> kJunkNames = {"junk", "spam", "junk e-mail",
                                                        "junk email", "bulk mail"};

// Whether the folder's last part is one of the (lower-case) names.
bool has_name(const FolderInfo& folder, std::span<const std::string_view> names) {
  const std::string lowered = to_lower_unicode(trim(last_part(folder)));
  for (const auto name : names) {
    if (lowered == name) return true;
  }
  return false;
}

template <class Pred>
std::optional<std::string> first_selectable(const std::vector<FolderInfo>& folders, Pred pred) {
  for (const auto& folder : folders) {
    if (is_selectable(folder) && pred(folder)) return folder.path;
  }
  return std::nullopt;
}

// The one folder matching `pred`, or nothing when none or several match.
template <class Pred>
const FolderInfo* single_match(const std::vector<FolderInfo>& folders, Pred pred) {
  const FolderInfo* found = nullptr;
  for (const auto& folder : folders) {
    if (!pred(folder)) continue;
    // A second match makes the request ambiguous, so the caller gets nothing rather than the first
    // one. The pointer returned otherwise points into `folders`.
    if (found != nullptr) return nullptr;
    found = &folder;
  }
  return found;
}

}  // namespace

Result<std::string, std::string> resolve_folder(const std::vector<FolderInfo>& folders,
                                                std::string_view requested) {
  const std::string_view r = trim(requested);
  // IMAP treats INBOX as case-insensitive, so this rule comes first and returns the listed
  // spelling. If no INBOX is listed, the rules below still apply.
  if (iequals_ascii(r, "INBOX")) {
    for (const auto& folder : folders) {
      if (iequals_ascii(folder.path, "INBOX")) return folder.path;
    }
  }
  // The exact path goes before the case-blind rules, so "Archive" can be reached even when
  // "archive" is listed too.
  for (const auto& folder : folders) {
    if (folder.path == r) return folder.path;
  }
  if (const auto* f = single_match(folders, [&](const FolderInfo& x) {
        return iequals_ascii(x.path, r);
      })) {
    return f->path;
  }
  // Reached also when several paths matched ignoring case. "Archive" finds "INBOX.Archive", unless
  // "Work.Archive" is listed as well.
  if (const auto* f = single_match(folders, [&](const FolderInfo& x) {
        return iequals_ascii(last_part(x), r);
      })) {
    return f->path;
  }
  return Err("no folder " + std::string(r) + ". Folders: " + folder_list_text(folders));
}

std::optional<std::string> find_special_folder(const std::vector<FolderInfo>& folders,
                                               std::string_view attribute,
                                               const std::optional<std::string>& recorded_path,
                                               std::span<const std::string_view> names) {
  if (auto found = first_selectable(folders, [&](const FolderInfo& f) {
        return has_attribute(f, attribute);
      })) {
    return found;
  }
  // A recorded path that is no longer listed, or not selectable, falls through to the names.
  if (recorded_path) {
    if (auto found = first_selectable(folders, [&](const FolderInfo& f) {
          return f.path == *recorded_path;
        })) {
      return found;
    }
  }
  return first_selectable(folders, [&](const FolderInfo& f) { return has_name(f, names); });
}

std::optional<std::string> find_trash(const std::vector<FolderInfo>& folders,
                                      const std::optional<std::string>& recorded_path) {
  return find_special_folder(folders, "Trash", recorded_path, kTrashNames);
}

std::string folder_list_text(const std::vector<FolderInfo>& folders) {
  std::string out;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) out += ", ";
    out += folders[i].path;
  }
  return out;
}

std::vector<std::string> searchable_folders(const std::vector<FolderInfo>& folders,
                                            const std::optional<std::string>& trash) {
  // The whole list must be scanned first, because one Junk mark anywhere turns off the name rule
  // for every folder.
  bool junk_marked = false;
  for (const auto& folder : folders) junk_marked = junk_marked || has_attribute(folder, "Junk");
  std::vector<std::string> out;
  for (const auto& folder : folders) {
    const bool junk = junk_marked ? has_attribute(folder, "Junk") : has_name(folder, kJunkNames);
    // `trash` covers a trash folder known only by path; the attribute test covers marked ones,
    // even when another path was passed.
    const bool skipped = !is_selectable(folder) || has_attribute(folder, "NonExistent") ||
                         (trash && folder.path == *trash) || has_attribute(folder, "Trash") ||
                         junk;
    if (!skipped) out.push_back(folder.path);
  }
  return out;
}

}  // namespace vb
