// Decoding the search_messages tool's arguments into the search request.
// Lenient where the other tools are (texts trimmed, numbers and flags also
// as strings, null as absent), but an unknown argument, or one that is
// given and cannot be read, is an error rather than ignored, since
// ignoring a criterion widens the search.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "actions/search.h"
#include "common/error.h"
#include "common/json.h"

namespace vb {

// account (required); folder or allFolders; from, to, cc, subject, body,
// text; since, before ("YYYY-MM-DD"); seen, flagged, answered; larger,
// smaller; limit (1-200, default 20); offset; snapshot.
Result<SearchRequest, std::string> decode_search_args(const Json& args);
// The argument names decode_search_args accepts.
std::span<const std::string_view> search_argument_names();

// An offset argument: absent (missing or null), or a whole number; given
// and unreadable is "offset expects a number 0 or more".
Result<std::optional<std::uint32_t>, std::string> offset_arg(const Json& args);

}  // namespace vb
