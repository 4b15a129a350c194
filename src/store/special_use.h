// The special-use folders of all accounts at once, for reports over many
// accounts. Thread-safe like the Store it reads (it holds the Store's lock).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "store/store.h"

namespace vb {

// special_use_folder's answer for every account with a row for
// `special_use`, read in one query instead of one per account. Accounts
// without a row are absent; empty on any database error.
std::map<std::int64_t, std::optional<std::string>> special_use_folders(
    Store& store, const std::string& special_use);

}  // namespace vb
