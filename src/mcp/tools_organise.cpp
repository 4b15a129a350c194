// The tools that change where messages are or how they are flagged.
#include <utility>

#include "actions/organise.h"
#include "mcp/schema.h"
#include "mcp/tool_def.h"

namespace vb {
namespace {

using namespace schema;

// Moves ask first: the messages leave their folder (destructive), while a
// repeat finds the uids gone and changes nothing more (idempotent).
constexpr ToolHints kMoves{false, true, true, true};
// A flag change is asked about only where a client asks about every change:
// nothing leaves its folder, and the same tool sets the flag back.
constexpr ToolHints kFlags{false, false, true, true};

// One entry for each uid that could not be handled. Such failures are part of an ordinary result,
// so a call can succeed for some uids and report others: of uids 7 and 9, where 9 does not exist,
// 7 is listed as done and 9 appears here with its reason.
Json failures() { return array_of(record({{"uid", integer()}, {"reason", string()}})); }

// The result of a move or of its dry run.
Json move_result_schema() {
  // Only uid is mandatory in a summary, so an entry can still be listed when its date, sender or
  // subject is not given.
  Json summary = object({{"uid", integer()},
                         {"date", nullable(integer())},
                         {"from", nullable(string())},
                         {"subject", nullable(string())}},
                        {"uid"});
  // One schema serves both outcomes: moved and wouldMove are left off the mandatory list because a
  // real run reports the first and a dry run the second, while failed is expected in both. The
  // name from has two meanings here: at this level it is the source folder, inside a summary it is
  // the sender.
  return object(
      {
          {"account", string()},
          {"from", string()},
          {"to", string()},
          {"moved", array_of(summary)},
          {"method", string()},
          {"failed", failures()},
          {"dryRun", boolean()},
          {"wouldMove", array_of(summary)},
      },
      {"account", "from", "to", "failed"});
}

}  // namespace

// Takes no destination, because the operation finds the Trash folder itself; the to member of the
// result tells which folder that was.
ToolDef move_to_trash_tool() {
  ToolDef t;
  t.name = "move_to_trash";
  t.title = "Move to Trash";
  t.description =
      "Delete messages by moving them to the account's Trash folder (found by the server's "
      "\\Trash attribute, else by name). Nothing is deleted permanently: the messages can be "
      "recovered from the Trash, and messages already in the Trash are never touched. Uids come "
      "from list_messages for the same folder; a moved message gets a new uid in the Trash. "
      "Returns the moved messages and, for each uid that failed, the reason.";
  // The third field of uids gives the element type, so it is an array of integers, not of strings.
  t.arguments = {
      {"account", "string"},
      {"uids", "array", "integer", "Uids in folder, up to 500 per call."},
      {"folder", "string", nullptr, "Folder the uids belong to. Default INBOX."},
      {"dryRun", "boolean", nullptr,
       "Show which messages would move and where, without moving. Default false."},
  };
  t.required = {"account", "uids"};
  t.hints = kMoves;
  // The same shape as for move_message, so a client can read both results with the same code.
  t.output_schema = move_result_schema();
  // No lambda capture is needed: everything a call depends on comes in through context and
  // arguments, so one stored definition can serve concurrent calls.
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    auto a = decode_as<MoveToTrashArgs>("move_to_trash", arguments);
    if (!a) co_return Err(std::move(a.error()));
    co_return co_await move_to_trash(context, std::move(a->account), std::move(a->folder),
                                     std::move(a->uids), a->dry_run);
  };
  return t;
}

// The general form of move_to_trash, with both ends chosen by the caller. It is also the way to
// undo that tool, using the new uids the messages got in the Trash.
ToolDef move_message_tool() {
  ToolDef t;
  t.name = "move_message";
  t.title = "Move messages";
  t.description =
      "Move messages from one folder to another, for example to archive them (INBOX.Archive) or "
      "to take them back out of the Trash. Folder names may be given as the full path or, when "
      "only one folder has it, the last part (\"Archive\"). Returns the moved messages and, for "
      "each uid that failed, the reason.";
  t.arguments = {
      {"account", "string"},
      {"uids", "array", "integer", "Uids in from, up to 500 per call."},
      {"from", "string", nullptr, "Source folder. Default INBOX."},
      {"to", "string", nullptr, "Destination folder. Must already exist."},
      {"dryRun", "boolean", nullptr, "Show which messages would move, without moving. Default false."},
  };
  // The source is optional because it falls back to INBOX, but a destination has no sensible
  // default, so to is mandatory.
  t.required = {"account", "uids", "to"};
  t.hints = kMoves;
  t.output_schema = move_result_schema();
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    auto a = decode_as<MoveMessageArgs>("move_message", arguments);
    if (!a) co_return Err(std::move(a.error()));
    // Source comes before destination. Both are folder names, so swapping them could go unnoticed
    // by the compiler and would move in the wrong direction.
    co_return co_await move_message(context, std::move(a->account), std::move(a->from),
                                    std::move(a->to), std::move(a->uids), a->dry_run);
  };
  return t;
}

// One tool for both directions, so an unwanted change is reversed by repeating the call with the
// opposite seen value.
ToolDef mark_read_tool() {
  ToolDef t;
  t.name = "mark_read";
  t.title = "Mark read or unread";
  t.description = "Mark messages as read, or as unread with seen set to false.";
  t.arguments = {
      {"account", "string"},
      {"uids", "array", "integer", "Uids in folder, up to 500 per call."},
      {"folder", "string", nullptr, "Default INBOX."},
      {"seen", "boolean", nullptr, "true marks read, false marks unread. Default true."},
  };
  t.required = {"account", "uids"};
  t.hints = kFlags;
  // Here updated holds bare uids and not summaries, since the messages stay in their folder and
  // keep their uids. The seen member repeats the state that was applied, which is useful when the
  // caller relied on the default.
  t.output_schema = record({
      {"account", string()},
      {"folder", string()},
      {"seen", boolean()},
      {"updated", array_of(integer())},
      {"failed", failures()},
  });
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    auto a = decode_as<MarkReadArgs>("mark_read", arguments);
    if (!a) co_return Err(std::move(a.error()));
    // The seen flag goes through as decoded; the choice between setting and clearing is made in
    // the operation, not here.
    co_return co_await mark_read(context, std::move(a->account), std::move(a->folder),
                                 std::move(a->uids), a->seen);
  };
  return t;
}

}  // namespace vb
