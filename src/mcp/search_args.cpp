/*
 * Turns the JSON arguments of search_messages into a SearchRequest, stopping at the first error.
 * Argument names are checked before any value is read, then the account, folder choice, criteria
 * and paging values are decoded in turn. The small *_arg helpers share one pattern: given
 * separates an absent or null argument from one that is present, so that the first gives an empty
 * optional and the second, if unreadable, an error naming the argument.
 */
#include "mcp/search_args.h"

#include <algorithm>

#include "common/text.h"
#include "mcp/tool_args.h"

namespace vb {
namespace {

// Must list every name decoded below, since a name missing here is rejected as unknown before its
// decoder runs.
constexpr std::string_view kSearchArgs[] = {
    "account", "folder",  "allFolders", "from",   "to",      "cc",      "subject",
    "body",    "text",    "since",      "before", "seen",    "flagged", "answered",
    "larger",  "smaller", "limit",      "offset", "snapshot"};

// Whether the argument was given at all (null counts as not given).
bool given(const Json& args, std::string_view name) {
  // Arguments that are not an object count as giving nothing, so the helpers call at() only on an
  // object that has the key.
  if (!args.is_object()) return false;
  auto it = args.find(name);
  return it != args.end() && !it->is_null();
}

Result<std::optional<std::string>, std::string> text_arg(const Json& args,
                                                         std::string_view name) {
  // The type is checked first so that {"subject": 5} is reported by name. A blank text passes this
  // check and ends up as not given.
  if (given(args, name) && !args.at(std::string(name)).is_string()) {
    return Err(std::string(name) + " expects a text");
  }
  return optional_text(args, name);
}

Result<std::optional<imap::Day>, std::string> day_arg(const Json& args, std::string_view name) {
  if (!given(args, name)) return std::optional<imap::Day>{};
  const Json& value = args.at(std::string(name));
  std::optional<imap::Day> day;
  // A value that is not a string leaves day empty and so shares the error below with text that
  // does not parse.
  if (value.is_string()) day = imap::parse_day(trim(value.get_ref<const std::string&>()));
  if (!day) {
    // The value is shown as the client sent it, untrimmed: a text in quotes, anything else as
    // JSON, such as 20260201.
    return Err(std::string(name) + " expects a date YYYY-MM-DD, got " +
               (value.is_string() ? quoted_form(value.get_ref<const std::string&>())
                                  : render_compact(value)));
  }
  return day;
}

Result<std::optional<bool>, std::string> bool_arg(const Json& args, std::string_view name) {
  if (!given(args, name)) return std::optional<bool>{};
  // Absent and null have already returned, so the false passed here does not stand for them.
  // Keeping them as an empty optional lets "not asked" differ from "must be false".
  auto flag = strict_flag_arg(args, name, false);
  if (!flag) return Err(flag.error());
  return std::optional<bool>(*flag);
}

Result<std::optional<std::uint32_t>, std::string> size_arg(const Json& args,
                                                           std::string_view name) {
  auto n = integer_arg(args, name);
  // integer_arg yields nothing both for a missing value and for one it cannot read, such as -5 or
  // 2.5. Only given tells the two apart.
  if (!n && given(args, name)) return Err(std::string(name) + " expects a number of bytes");
  return n;
}

// Fills c as it goes, so after an error it is partly set and must be discarded, as
// decode_search_args does by returning only the error.
Result<void, std::string> decode_criteria(const Json& args, imap::SearchCriteria& c) {
  struct Text {
    const char* name;
    std::optional<std::string> imap::SearchCriteria::*member;
  };
  // Pairing each name with a pointer to its member lets one loop serve all texts. The order of the
  // table decides which of several bad arguments is reported.
  for (const Text& t : {Text{"from", &imap::SearchCriteria::from},
                        Text{"to", &imap::SearchCriteria::to},
                        Text{"cc", &imap::SearchCriteria::cc},
                        Text{"subject", &imap::SearchCriteria::subject},
                        Text{"body", &imap::SearchCriteria::body},
                        Text{"text", &imap::SearchCriteria::text}}) {
    auto text = text_arg(args, t.name);
    if (!text) return Err(text.error());
    c.*t.member = std::move(text.value());
  }
  for (auto [name, member] : {std::pair{"since", &imap::SearchCriteria::since},
                              std::pair{"before", &imap::SearchCriteria::before}}) {
    auto day = day_arg(args, name);
    if (!day) return Err(day.error());
    c.*member = *day;
  }
  for (auto [name, member] : {std::pair{"seen", &imap::SearchCriteria::seen},
                              std::pair{"flagged", &imap::SearchCriteria::flagged},
                              std::pair{"answered", &imap::SearchCriteria::answered}}) {
    auto flag = bool_arg(args, name);
    if (!flag) return Err(flag.error());
    c.*member = *flag;
  }
  for (auto [name, member] : {std::pair{"larger", &imap::SearchCriteria::larger},
                              std::pair{"smaller", &imap::SearchCriteria::smaller}}) {
    auto size = size_arg(args, name);
    if (!size) return Err(size.error());
    c.*member = *size;
  }
  return {};
}

}  // namespace

std::span<const std::string_view> search_argument_names() { return kSearchArgs; }

// Missing or null gives an empty optional, leaving the default to the caller; "-1" is an error.
Result<std::optional<std::uint32_t>, std::string> offset_arg(const Json& args) {
  auto n = integer_arg(args, "offset");
  if (!n && given(args, "offset")) return Err(std::string("offset expects a number 0 or more"));
  return n;
}

Result<SearchRequest, std::string> decode_search_args(const Json& args) {
  // A misspelt criterion would otherwise widen the search without a word.
  if (auto named = check_argument_names(args, "search_messages", kSearchArgs); !named) {
    return Err(named.error());
  }
  // Comes after the name check, so a misspelt "acount" is reported as unknown and not as a missing
  // account.
  auto account = required_text(args, "account");
  if (!account) return Err(account.error());
  SearchRequest request;
  request.account = std::move(account.value());
  auto folder = text_arg(args, "folder");
  if (!folder) return Err(folder.error());
  request.folder = std::move(folder.value());
  auto all = bool_arg(args, "allFolders");
  if (!all) return Err(all.error());
  request.all_folders = all->value_or(false);
  auto criteria = decode_criteria(args, request.criteria);
  if (!criteria) return Err(criteria.error());
  const std::uint32_t limit = integer_arg(args, "limit").value_or(kSearchDefaultLimit);
  // Out-of-range limits are moved to the nearest bound instead of refused: 0 becomes 1 and 500
  // becomes kSearchMaxLimit, which is 200.
  request.limit = std::clamp<std::uint32_t>(limit, 1, kSearchMaxLimit);
  auto offset = offset_arg(args);
  if (!offset) return Err(offset.error());
  request.offset = offset->value_or(0);
  auto snapshot = text_arg(args, "snapshot");
  if (!snapshot) return Err(snapshot.error());
  request.snapshot = std::move(snapshot.value());
  return request;
}

}  // namespace vb
