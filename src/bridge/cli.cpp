/*
 * Turns the argument list into a CommandLine and holds the help and version texts. The parser
 * checks each option name against kOptions, uses kFlags to tell which names stand without a value,
 * and stores values as plain strings in the order given. Numbers and uid lists are read from those
 * strings when a caller asks, so a malformed number shows up at the lookup and not in the parse.
 * Option names appear in kFlags, kOptions and the help text, which have to be kept in step.
 */
#include "bridge/cli.h"

#include <array>

#include "common/text.h"

namespace vb {
namespace {

// Written bare, these store "true" and leave the next argument alone; an option missing here would
// take the following word as its value. Each name must be in kOptions as well, because that check
// comes first.
constexpr std::array kFlags = {
    std::string_view("dry-run"), std::string_view("unread"), std::string_view("no-signature"),
    std::string_view("compact"), std::string_view("help"),   std::string_view("version"),
    // search
    std::string_view("read"), std::string_view("flagged"), std::string_view("unflagged"),
    std::string_view("answered"), std::string_view("unanswered"),
    std::string_view("all-folders"),
    // reply, attachments
    std::string_view("all"),
};

// Every option some command or the program itself reads. Any other name is
// refused, so a misspelled option cannot be dropped without a word.
constexpr std::string_view kOptions[] = {
    "home",   "max-recipients", "compact",   "help",     "version",      "account",
    "to",     "cc",             "bcc",       "subject",  "html",         "html-file",
    "text",   "text-file",      "attach",    "reply-to", "no-signature", "dry-run",
    "folder", "limit",          "unread",    "uid",      "max-chars",    "from",
    "all",    "reply-uid",
    // search, and paging of messages
    "all-folders", "body", "since", "before", "read", "flagged", "unflagged", "answered",
    "unanswered", "larger", "smaller", "offset", "snapshot",
    // attachments (and --all, as for reply)
    "index", "name", "dir"};

// The comparison is exact and case-sensitive, so --Account is refused, with --account as the
// suggestion.
Result<void, std::string> check_known(const std::string& name) {
  for (auto known : kOptions) {
    if (known == name) return {};
  }
  return Err("unknown option --" + make_valid_utf8(name) + " (did you mean --" +
             std::string(closest_name(name, kOptions)) + "?)");
}

bool is_flag(std::string_view name) {
  for (auto f : kFlags) {
    if (f == name) return true;
  }
  return false;
}

// A bare -- counts as an option word too. A word with one dash does not, so it can be a value or
// even the command.
bool is_option_word(std::string_view arg) { return arg.size() >= 2 && arg.substr(0, 2) == "--"; }

std::string expects_number(std::string_view name, std::string_view value) {
  return "--" + std::string(name) + " expects a number, got " + quoted_form(value);
}

}  // namespace

// Looks at presence only, not at the stored text: --dry-run=false still counts as given.
bool CommandLine::present(const std::string& name) const { return options.count(name) > 0; }

std::optional<std::string> CommandLine::last(const std::string& name) const {
  auto it = options.find(name);
  // The last of several wins: --limit 5 --limit 9 gives 9. The empty() test protects back(), since
  // options is public and could hold a name without values.
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> CommandLine::all(const std::string& name) const {
  auto it = options.find(name);
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

// An empty value satisfies this: --account= yields an empty string, not an error.
Result<std::string, std::string> CommandLine::required(const std::string& name) const {
  auto value = last(name);
  if (!value) return Err("--" + name + " is required");
  return *value;
}

Result<std::optional<std::uint32_t>, std::string> CommandLine::number(
    const std::string& name) const {
  // Only the last occurrence is parsed, so in --limit x --limit 5 the bad first value goes
  // unnoticed.
  auto value = last(name);
  if (!value) return std::optional<std::uint32_t>{};
  auto n = parse_u32(*value);
  if (!n) return Err(expects_number(name, *value));
  return std::optional<std::uint32_t>(*n);
}

// Joins the values of repeated options: --uid 5,7 --uid " 9 , ,10" gives 5, 7, 9, 10. Zeros and
// repeats are kept.
Result<std::vector<std::uint32_t>, std::string> CommandLine::uid_list() const {
  std::vector<std::uint32_t> uids;
  for (const auto& value : all("uid")) {
    for (auto piece : split(value, ',')) {
      piece = trim(piece);
      // Stray commas leave empty pieces, which are skipped; a value made of nothing else ends in
      // the "required" error below.
      if (piece.empty()) continue;
      auto n = parse_u32(piece);
      if (!n) return Err("--uid expects numbers, got " + quoted_form(piece));
      uids.push_back(*n);
    }
  }
  if (uids.empty()) return Err(std::string("--uid is required"));
  return uids;
}

Result<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  // Indexed, because an option that takes a value also consumes the argument after it.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Reached only when no option before it took the word: in --account -h the -h is the account
    // value.
    if (arg == "-h") {
      cl.options["help"].push_back("true");
      continue;
    }
    if (is_option_word(arg)) {
      std::string rest = arg.substr(2);
      auto eq = rest.find('=');
      // eq is 0 for --=x, which has no name; the second test catches a plain --, where find gives
      // npos.
      if (eq == 0 || rest.empty()) return Err(std::string("bare -- is not a valid option"));
      // Without an = sign eq is npos and substr(0, npos) is the whole word, so one call covers
      // both spellings.
      if (auto known = check_known(rest.substr(0, eq)); !known) return Err(known.error());
      // Splits at the first = only, so --folder=a=b stores a=b and --subject= stores an empty
      // string. This form is also the way to pass a value that begins with --, which the two-word
      // form refuses.
      if (eq != std::string::npos) {
        cl.options[rest.substr(0, eq)].push_back(rest.substr(eq + 1));
      } else if (is_flag(rest)) {
        cl.options[rest].push_back("true");
      } else {
        // A following option word means the value was forgotten: --account --to x is an error
        // rather than an account called --to.
        if (i + 1 >= args.size() || is_option_word(args[i + 1])) {
          return Err("--" + rest + " expects a value");
        }
        // The increment skips the value, which would otherwise be read as the command on the next
        // turn.
        cl.options[rest].push_back(args[++i]);
      }
      continue;
    }
    // The first free word is the command wherever it stands among the options, and a second one is
    // refused. Whether the command exists is not checked here.
    if (!cl.command.empty()) return Err("unexpected argument " + quoted_form(arg));
    cl.command = arg;
  }
  // A missing command is not an error at this point; run() in app.cpp answers it with the help
  // text.
  return cl;
}

std::string version_line() { return "vornel-bridge " + std::string(kVersion); }

namespace {

// One row of a two-column section: the left column is 29 characters wide
// (indentation included); continuation lines are indented by 29 spaces.
void row(std::string& out, std::string_view left, std::initializer_list<std::string_view> lines) {
  std::string first(left);
  // resize pads short text but also cuts long text, so a left column has to stay under 29
  // characters: 28 leaves one space before the right column, 30 would lose its last character.
  first.resize(29, ' ');
  bool is_first = true;
  for (auto line : lines) {
    out += is_first ? first : std::string(29, ' ');
    out += line;
    out += '\n';
    is_first = false;
  }
}

}  // namespace

// Appends the sections in reading order, each a heading followed by its rows. An option named here
// must also be in kOptions, because a test in cli_test.cpp feeds them all to the parser. The
// escaped bytes in the title are an em dash in UTF-8, which keeps the output independent of the
// source encoding.
std::string help_text() {
  std::string out =
      "vornel-bridge \xE2\x80\x94 read and send mail through your Vornel accounts\n"
      "\n"
      "USAGE\n"
      "  vornel-bridge <command> [options]\n"
      "\n"
      "COMMANDS\n";
  row(out, "  doctor",
      {"Show which Vornel folder was found and whether", "credentials are readable."});
  row(out, "  accounts", {"List the configured identities."});
  row(out, "  folders", {"List IMAP folders of an account."});
  row(out, "  messages", {"List recent messages in a folder."});
  row(out, "  search", {"Find messages; the server does the matching."});
  row(out, "  read", {"Fetch one message by uid."});
  row(out, "  trash", {"Move messages to the account's Trash folder."});
  row(out, "  move", {"Move messages to another folder."});
  row(out, "  mark-read", {"Mark messages read (or unread with --unread)."});
  row(out, "  send", {"Send a message."});
  row(out, "  reply", {"Answer a message (--all: everyone on it)."});
  row(out, "  forward", {"Pass a message on, attached whole."});
  row(out, "  draft", {"Save a message in the Drafts folder, send nothing."});
  row(out, "  thread", {"List the conversation a message belongs to."});
  row(out, "  mcp", {"Run as an MCP server on stdin/stdout."});
  row(out, "  save-attachment", {"Save attachments of a message into a folder."});
  row(out, "  read-attachment", {"Show the text of a text attachment."});
  // The leading line feed in a heading makes the blank line that separates it from the section
  // before.
  out += "\nGLOBAL OPTIONS\n";
  row(out, "  --home <path>",
      {"Folder containing Vornel.exe (or the exe itself,",
       "or vornel-files/). Defaults to $VORNEL_HOME, then",
       "the bridge's own folder, then Desktop\\Vornel-Mail."});
  // The 25 repeats the fallback in run() in app.cpp; change both together.
  row(out, "  --max-recipients <n>", {"Safety cap per message (default 25)."});
  row(out, "  --compact", {"Single-line JSON output."});
  row(out, "  -h, --help", {"This text."});
  out += "\nENVIRONMENT\n";
  row(out, "  VORNEL_TIMEOUT_SECONDS",
      {"Longest wait for the network without progress,", "in seconds (default 60)."});
  out += "\nSEND OPTIONS\n";
  row(out, "  --account <email|id>", {"Required. Which identity sends."});
  row(out, "  --to <addr[,addr]>", {"Required. Repeatable."});
  row(out, "  --cc <addr[,addr]>", {"Repeatable."});
  row(out, "  --bcc <addr[,addr]>", {"Repeatable."});
  row(out, "  --subject <text>", {"Required."});
  row(out, "  --html <html>", {"HTML body."});
  row(out, "  --html-file <path>", {"HTML body read from a file."});
  row(out, "  --text <text>", {"Plain-text body."});
  row(out, "  --text-file <path>", {"Plain-text body read from a file."});
  row(out, "  --attach <path>", {"Attach a file. Repeatable."});
  row(out, "  --reply-to <addr>", {"Reply-To header."});
  row(out, "  --no-signature", {"Do not append the account signature."});
  row(out, "  --dry-run", {"Print the message that would be sent, send nothing."});
  out += "\nCONVERSATION OPTIONS\n";
  row(out, "  --account <email|id>", {"Required."});
  row(out, "  --folder <path>", {"Where the message is. Default INBOX."});
  row(out, "  --uid <n>", {"reply, forward, thread: the message. Required."});
  row(out, "  --all", {"reply: also to its To and Cc, never to yourself."});
  row(out, "  --to, --cc, --bcc", {"forward, draft: as for send."});
  row(out, "  --subject <text>", {"draft: as for send (not required)."});
  row(out, "  --reply-uid <n>", {"draft: the message it answers (in --folder)."});
  row(out, "  --html, --text, --attach", {"As for send. A reply quotes the original below",
                                         "the text, a forward attaches it below a note."});
  row(out, "  --no-signature, --dry-run", {"As for send."});
  out += "\nREAD OPTIONS\n";
  row(out, "  --account <email|id>", {"Required."});
  row(out, "  --folder <path>", {"Default INBOX."});
  row(out, "  --limit <n>", {"messages: how many, default 20."});
  row(out, "  --offset <n>", {"messages: skip the n newest first; the answer",
                              "then gives nextOffset for the next page."});
  row(out, "  --unread", {"messages: unread only."});
  row(out, "  --uid <n>", {"read: which message."});
  row(out, "  --max-chars <n>", {"read: body truncation, default 20000."});
  out += "\nSEARCH OPTIONS\n";
  row(out, "  --account <email|id>", {"Required."});
  row(out, "  --folder <path>", {"Where to search. Default INBOX."});
  row(out, "  --all-folders", {"Every folder except the Trash and Junk."});
  row(out, "  --from, --to, --cc <text>", {"Text in that header."});
  row(out, "  --subject <text>", {"Text in the subject."});
  row(out, "  --body <text>", {"Text in the body."});
  row(out, "  --text <text>", {"Text in the headers or the body."});
  row(out, "  --since <YYYY-MM-DD>", {"Arrived on or after that day (the server's",
                                      "date, time of day ignored)."});
  row(out, "  --before <YYYY-MM-DD>", {"Arrived before that day."});
  row(out, "  --read, --unread", {"Only read, or only unread messages."});
  row(out, "  --flagged, --unflagged", {"Only flagged, or only unflagged messages."});
  row(out, "  --answered, --unanswered", {"Only answered, or only unanswered messages."});
  row(out, "  --larger, --smaller <n>", {"Size in bytes above, or below, n."});
  row(out, "  --limit <n>", {"Page size, 1-200, default 20."});
  row(out, "  --offset <n>", {"Where the page starts, default 0 (newest)."});
  row(out, "  --snapshot <text>", {"From the first page's answer: later pages leave",
                                   "out messages that arrived in between."});
  // Notes that run across both columns bypass row(), so their indentation and line breaks are
  // written by hand.
  out +=
      "\n"
      "  Criteria combine with AND; at least one is required. Newest first (by\n"
      "  date where the server can sort, else by uid); each page gives nextOffset.\n";
  out += "\nORGANISE OPTIONS\n";
  row(out, "  --account <email|id>", {"Required."});
  // The 500 is kMaxUidsPerCall from actions/uid_rules.h written out, so a new limit has to be
  // entered here as well.
  row(out, "  --uid <n[,n]>", {"Required. Repeatable. Up to 500 per call."});
  row(out, "  --folder <path>", {"trash, mark-read: where the uids are. Default INBOX."});
  // For move, --from and --to name folders, while elsewhere they hold addresses or header text.
  // The parser stores plain strings either way and leaves the meaning to the command.
  row(out, "  --from <path>", {"move: where the uids are. Default INBOX."});
  row(out, "  --to <path>", {"move: destination folder. Required."});
  // The same flag is a filter for messages and search but an action here.
  row(out, "  --unread", {"mark-read: mark unread instead."});
  row(out, "  --dry-run", {"trash, move: show what would move, move nothing."});
  out +=
      "\n"
      "  Nothing deletes permanently: trash is a move into the Trash folder, and\n"
      "  messages already in the Trash are never touched.\n";
  out += "\nATTACHMENT OPTIONS\n";
  row(out, "  --account <email|id>", {"Required."});
  row(out, "  --folder <path>", {"Default INBOX."});
  row(out, "  --uid <n>", {"Required. Which message."});
  row(out, "  --index <n>", {"Which attachment: its index in read's list."});
  row(out, "  --name <file name>", {"Which attachment: its exact file name."});
  row(out, "  --all", {"save-attachment: every attachment."});
  row(out, "  --dir <path>",
      {"save-attachment: an existing folder to save into.",
       "Defaults to $VORNEL_DOWNLOAD_DIR, then your",
       "Downloads folder. Files are never overwritten."});
  row(out, "  --max-chars <n>", {"read-attachment: text truncation, default 20000."});
  // In the send example the doubled backslash prints as one at the line end, the shell's mark for
  // a continued line. The block must end in a single line feed, because run() adds another after
  // the text.
  out +=
      "\n"
      "EXAMPLES\n"
      "  vornel-bridge --home \"C:\\Users\\me\\Desktop\\Vornel-Mail\" doctor\n"
      "  vornel-bridge accounts\n"
      "  vornel-bridge send --account me@example.com --to friend@example.org \\\n"
      "      --subject \"Hello\" --html \"<p>Hi there</p>\" --dry-run\n"
      "  vornel-bridge messages --account me@example.com --limit 10 --unread\n";
  return out;
}

}  // namespace vb
