// The MCP protocol revisions the server speaks and what each one adds, so
// that a client is sent only what its revision defines. Pure; safe from any
// thread.
#pragma once

#include <string_view>

#include "common/json.h"

namespace vb {

enum class Revision { V2024_11_05, V2025_03_26, V2025_06_18, V2025_11_25 };

inline constexpr Revision kNewestRevision = Revision::V2025_11_25;

// The revision a client asked for in `initialize` when the server speaks it,
// otherwise the newest.
Revision negotiate_revision(const Json& requested);
std::string_view revision_name(Revision revision);

// Tool annotations (behaviour hints and a title inside them), and the
// message text of a progress notification.
inline bool has_annotations(Revision r) { return r >= Revision::V2025_03_26; }
inline bool has_progress_message(Revision r) { return r >= Revision::V2025_03_26; }
// A tool's own title, its output schema, and structured tool results.
inline bool has_structured_results(Revision r) { return r >= Revision::V2025_06_18; }

}  // namespace vb
