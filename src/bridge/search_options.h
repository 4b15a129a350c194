// The `search` command's options read into the search operation's request,
// in a fixed order (the first bad option is the error). Pure: no I/O.
#pragma once

#include <string>

#include "actions/search.h"
#include "bridge/cli.h"
#include "common/error.h"

namespace vb {

// --account (required), --folder or --all-folders, the criteria (--from,
// --to, --cc, --subject, --body, --text, --since, --before, --read or
// --unread, --flagged or --unflagged, --answered or --unanswered, --larger,
// --smaller), then --limit, --offset and --snapshot. Criteria texts are
// trimmed and count as absent when empty.
Result<SearchRequest, std::string> search_request(const CommandLine& cl);

}  // namespace vb
