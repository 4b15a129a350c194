// The IMAP syntax that conversations need beyond the basic commands: what
// a SELECT says about keywords (PERMANENTFLAGS), the APPENDUID code of an
// APPEND, and the header search for the messages of a conversation.
// Pure functions over parsed responses and text; no I/O, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/protocol.h"

namespace vb::imap {

// Whether the folder lets the flag be stored for good: its PERMANENTFLAGS
// list names it (ignoring case) or holds \* (new keywords allowed). A
// SELECT without PERMANENTFLAGS allows every flag.
bool permits_flag(const std::vector<Response>& untagged, std::string_view flag);

// The uid of an APPEND's "[APPENDUID {validity} {uid}]" code, if any.
std::optional<std::uint32_t> appended_uid(const Response& tagged);

// The UID SEARCH key that finds every message whose Message-ID,
// In-Reply-To or References holds one of the ids (each given without
// brackets and searched with them): HEADER keys joined by OR. Ids that
// cannot be quoted are left out; nullopt when none is left.
std::optional<std::string> thread_search_key(const std::vector<std::string>& ids);

}  // namespace vb::imap
