/*
 * Translates MCP revisions to their date strings and back through one table, which both functions
 * scan and from which both fall back to the newest revision.
 */
#include "mcp/revision.h"

#include <array>
#include <utility>

namespace vb {
namespace {

// Keep the newest revision last, because revision_name returns the last entry when nothing
// matches.
constexpr std::array<std::pair<Revision, std::string_view>, 4> kRevisions{{
    {Revision::V2024_11_05, "2024-11-05"},
    {Revision::V2025_03_26, "2025-03-26"},
    {Revision::V2025_06_18, "2025-06-18"},
    {Revision::V2025_11_25, "2025-11-25"},
}};

}  // namespace

Revision negotiate_revision(const Json& requested) {
  if (requested.is_string()) {
    const auto& text = requested.get_ref<const std::string&>();
    for (const auto& [revision, name] : kRevisions) {
      if (text == name) return revision;
    }
  }
  return kNewestRevision;
}

std::string_view revision_name(Revision revision) {
  for (const auto& [r, name] : kRevisions) {
    if (r == revision) return name;
  }
  return kRevisions.back().second;
}

}  // namespace vb
