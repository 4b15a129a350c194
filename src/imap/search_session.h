// The session steps of a server-side search, each run on a logged-in
// ImapSession for exclusive use (through run_on_session): the capabilities
// that shape the command (asked once per session), the folder's selection
// and uid state (a NOOP when the session still has it selected), the
// search itself, and the two fetches on the selected folder (dates for
// merging folders, summaries for the page). Failures are BridgeError values
// of kind imap with the causes named below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "imap/operations.h"
#include "imap/search.h"

namespace vb {

// The selected folder's state, as SELECT said and later answers updated it.
struct SelectedFolder {
  std::uint32_t exists = 0;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid_next = 0;  // 0 when unknown (not said, or messages arrived since)
};

// A message's date as the summaries give it: the Date header, else the
// internal date.
struct DatedUid {
  std::uint32_t uid = 0;
  std::optional<std::int64_t> date;
};

// CAPABILITY, once per session. Cause "capability: {cause}".
Task<Result<imap::SearchAbilities>> search_capabilities(ImapSession& session);

// Selects the folder as steps::select does (NOOP when the session still has
// it selected) and reports its state. Causes "select {folder}: {cause}",
// "noop: {cause}".
Task<Result<SelectedFolder>> select_folder_state(ImapSession& session, std::string folder);

// Runs a built UID SEARCH / UID SORT on the selected folder. Causes
// "uid_search: {cause}" or "uid_sort: {cause}"; a refused charset names
// the criteria that needed it.
Task<Result<imap::SearchAnswer>> run_search(ImapSession& session, imap::CommandParts command,
                                            std::vector<std::string> non_ascii);

// UID FETCH of each uid's date on the selected folder, in response order.
// Causes "uid_fetch: {cause}", "fetch item: {cause}".
Task<Result<std::vector<DatedUid>>> fetch_dates(ImapSession& session,
                                                std::vector<std::uint32_t> uids);

}  // namespace vb
