// Folder-name resolution and the Trash finder, over a folder list already
// fetched. Pure functions; they send nothing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "imap/records.h"

namespace vb {

// The path of exactly one folder, or "no folder {R}. Folders: {list}".
Result<std::string, std::string> resolve_folder(const std::vector<FolderInfo>& folders,
                                                std::string_view requested);

// The first selectable folder with the special-use attribute (without its
// backslash), else the recorded path when listed and selectable, else one
// whose last part is one of the lower-case names.
std::optional<std::string> find_special_folder(const std::vector<FolderInfo>& folders,
                                               std::string_view attribute,
                                               const std::optional<std::string>& recorded_path,
                                               std::span<const std::string_view> names);

// By \Trash attribute, then the recorded path, then a well-known name.
std::optional<std::string> find_trash(const std::vector<FolderInfo>& folders,
                                      const std::optional<std::string>& recorded_path);

// The folders a search of "all folders" looks in, in list order: every
// selectable folder except `trash`, folders marked Trash or Junk, and (when
// no folder is marked Junk) those whose last part names junk mail.
std::vector<std::string> searchable_folders(const std::vector<FolderInfo>& folders,
                                            const std::optional<std::string>& trash);

// Every path in list order, joined by ", ".
std::string folder_list_text(const std::vector<FolderInfo>& folders);

}  // namespace vb
