/*
 * Builds a search request from the command line, stopping at the first option that does not
 * decode. search_request reads the account, folder choice and paging, and lets read_criteria fill
 * the criteria in between. Three small readers serve it: trimmed text, dates, and pairs of
 * opposite flags. Each keeps "not given" apart from a given value, so an unused criterion stays an
 * empty optional.
 */
#include "bridge/search_options.h"

#include <algorithm>

#include "common/text.h"

namespace vb {
namespace {

// Never fails: a blank value such as " " is treated as if the option were missing. When the option
// is repeated, the last one counts, even if it is the blank one.
std::optional<std::string> criterion_text(const CommandLine& cl, const std::string& name) {
  auto value = cl.last(name);
  if (!value) return std::nullopt;
  std::string_view text = trim(*value);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

Result<std::optional<imap::Day>, std::string> day_option(const CommandLine& cl,
                                                         const std::string& name) {
  auto value = cl.last(name);
  if (!value) return std::optional<imap::Day>{};
  auto day = imap::parse_day(*value);
  // The message quotes the value as typed, so the user can recognise it.
  if (!day) return Err("--" + name + " expects a date YYYY-MM-DD, got " + quoted_form(*value));
  return std::optional<imap::Day>(*day);
}

// true for --{yes}, false for --{no}, absent for neither.
Result<std::optional<bool>, std::string> flag_pair(const CommandLine& cl, const std::string& yes,
                                                   const std::string& no) {
  const bool set = cl.present(yes), unset = cl.present(no);
  if (set && unset) return Err("--" + yes + " and --" + no + " cannot be combined");
  if (!set && !unset) return std::optional<bool>{};
  // Exactly one flag is present here, so set alone carries the answer: --unread gives false.
  return std::optional<bool>(set);
}

// Fills c in place and may leave it half filled on an error; the caller then drops the whole
// request. Text criteria cannot fail, so dates, flag pairs and sizes alone decide the error order.
Result<void, std::string> read_criteria(const CommandLine& cl, imap::SearchCriteria& c) {
  c.from = criterion_text(cl, "from");
  c.to = criterion_text(cl, "to");
  c.cc = criterion_text(cl, "cc");
  c.subject = criterion_text(cl, "subject");
  c.body = criterion_text(cl, "body");
  c.text = criterion_text(cl, "text");
  auto since = day_option(cl, "since");
  if (!since) return Err(since.error());
  c.since = *since;
  auto before = day_option(cl, "before");
  if (!before) return Err(before.error());
  c.before = *before;
  auto seen = flag_pair(cl, "read", "unread");
  if (!seen) return Err(seen.error());
  c.seen = *seen;
  auto flagged = flag_pair(cl, "flagged", "unflagged");
  if (!flagged) return Err(flagged.error());
  c.flagged = *flagged;
  auto answered = flag_pair(cl, "answered", "unanswered");
  if (!answered) return Err(answered.error());
  c.answered = *answered;
  auto larger = cl.number("larger");
  if (!larger) return Err(larger.error());
  c.larger = *larger;
  auto smaller = cl.number("smaller");
  if (!smaller) return Err(smaller.error());
  c.smaller = *smaller;
  return {};
}

}  // namespace

Result<SearchRequest, std::string> search_request(const CommandLine& cl) {
  SearchRequest request;
  auto account = cl.required("account");
  if (!account) return Err(account.error());
  request.account = *account;
  // Taken as typed, without the trimming the criteria get, and not checked against --all-folders
  // here.
  request.folder = cl.last("folder");
  request.all_folders = cl.present("all-folders");
  auto criteria = read_criteria(cl, request.criteria);
  if (!criteria) return Err(criteria.error());
  auto limit = cl.number("limit");
  if (!limit) return Err(limit.error());
  // An absent limit takes the default, 0 is raised to 1 and anything above the maximum is lowered
  // to it; no number is refused for its size.
  request.limit = std::clamp<std::uint32_t>(limit->value_or(kSearchDefaultLimit), 1,
                                            kSearchMaxLimit);
  auto offset = cl.number("offset");
  if (!offset) return Err(offset.error());
  request.offset = offset->value_or(0);
  request.snapshot = criterion_text(cl, "snapshot");
  return request;
}

}  // namespace vb
