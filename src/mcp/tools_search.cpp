// The tool that finds mail: search_messages.
#include <utility>

#include "actions/search.h"
#include "mcp/schema.h"
#include "mcp/search_args.h"
#include "mcp/tool_def.h"

namespace vb {

using namespace schema;

// Builds the definition of the search tool, which finds messages by server-side criteria and
// returns them a page at a time. Its run coroutine decodes all criteria and paging values into one
// request, returns a decoding error before any search starts, and otherwise awaits search_messages
// with that request. No paging state is kept here between calls: the client carries it by sending
// back nextOffset and the snapshot of the first page.
ToolDef search_messages_tool() {
  ToolDef t;
  t.name = "search_messages";
  t.title = "Search messages";
  t.description =
      "Find messages in one folder (default INBOX) or in all folders but the Trash and Junk. The "
      "mail server does the matching; criteria combine with AND and at least one is needed. "
      "Returns one page of summaries, newest first, each with its folder and uid for "
      "read_message, plus total (all matches) and nextOffset (null on the last page). For the "
      "next page repeat the call with offset set to nextOffset and snapshot set to the first "
      "page's snapshot, so mail arriving in between does not shift the pages. Never marks "
      "anything read.";
  // For seen, flagged and answered, leaving the argument out differs from false: omitted means no
  // filter, false selects the opposite state. The date range includes since and excludes before,
  // so since the 1st and before the 8th covers the seven days from the 1st to the 7th.
  t.arguments = {
      {"account", "string"},
      {"folder", "string", nullptr, "Folder to search. Default INBOX."},
      {"allFolders", "boolean", nullptr,
       "Search every folder except the Trash and Junk (instead of folder)."},
      {"from", "string", nullptr, "Text in the From header (name or address)."},
      {"to", "string", nullptr, "Text in the To header."},
      {"cc", "string", nullptr, "Text in the Cc header."},
      {"subject", "string", nullptr, "Text in the subject."},
      {"body", "string", nullptr, "Text in the body."},
      {"text", "string", nullptr, "Text anywhere in the headers or the body."},
      {"since", "string", nullptr,
       "YYYY-MM-DD: arrived on or after that day (the server's date; time of day ignored)."},
      {"before", "string", nullptr, "YYYY-MM-DD: arrived before that day."},
      {"seen", "boolean", nullptr, "true: read messages only; false: unread only."},
      {"flagged", "boolean", nullptr, "true: flagged only; false: unflagged only."},
      {"answered", "boolean", nullptr, "true: answered only; false: unanswered only."},
      {"larger", "integer", nullptr, "Larger than this many bytes."},
      {"smaller", "integer", nullptr, "Smaller than this many bytes."},
      {"limit", "integer", nullptr, "Page size, 1-200, default 20."},
      {"offset", "integer", nullptr, "Matches to skip, newest first. Default 0."},
      {"snapshot", "string", nullptr, "The snapshot of the first page, for the later pages."},
  };
  // The rule that at least one criterion is needed cannot be put in this list, because any of them
  // will do. A call with just an account therefore fits the schema but does not meet the rule in
  // the description.
  t.required = {"account"};
  t.hints = kReadsMail;
  // Summaries have the list_messages shape plus a folder, needed because a search over all folders
  // can return equal uids from different ones. The top-level folder and folders are not mandatory,
  // unlike the paging members. With 45 matches and a limit of 20, the offsets are 0, 20 and 40,
  // and nextOffset is 20, 40 and then null.
  t.output_schema = object(
      {
          {"account", string()},
          {"folder", string()},
          {"folders", array_of(string())},
          {"count", integer()},
          {"messages", array_of(with_field(message_summary(), "folder", string()))},
          {"total", integer()},
          {"offset", integer()},
          {"limit", integer()},
          {"nextOffset", nullable(integer())},
          {"order", string()},
          {"snapshot", string()},
      },
      {"account", "count", "messages", "total", "offset", "limit", "nextOffset", "order",
       "snapshot"});
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    auto request = decode_search_args(arguments);
    if (!request) co_return Err(std::move(request.error()));
    // The whole request is moved, so adding a criterion changes the argument list, the decoder and
    // the search, but not this call.
    co_return co_await search_messages(context, std::move(request.value()));
  };
  return t;
}

}  // namespace vb
