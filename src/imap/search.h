// Server-side search on the wire, without any I/O: the criteria a search
// can carry, the UID SEARCH / UID SORT command that asks for them (strings
// quoted or as literals, CHARSET only when needed, ESEARCH return options
// when offered), and the readers of the SEARCH, SORT and ESEARCH answers.
// Pure functions over values and bytes; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "imap/protocol.h"

namespace vb::imap {

// A calendar day, as search dates are given ("2026-01-31").
struct Day {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31, valid for the month
  bool operator==(const Day&) const = default;
};

// "YYYY-MM-DD" naming a real calendar day (year 1..9999); anything else
// (other widths, signs, blanks, 2026-02-30) is absent.
std::optional<Day> parse_day(std::string_view text);
// The IMAP date form: "31-Jan-2026".
std::string imap_date(const Day& day);

// What the user asked for; every member is optional and the search is the
// AND of those given. The texts are matched by the server as substrings.
struct SearchCriteria {
  std::optional<std::string> from, to, cc, subject, body, text;
  std::optional<Day> since, before;  // IMAP SINCE / BEFORE: the day a message arrived
  std::optional<bool> seen, flagged, answered;
  std::optional<std::uint32_t> larger, smaller;  // size in bytes

  bool empty() const;
};

// The names of the criteria whose text is not plain ASCII, in key order
// ("from", "subject", ...): those that need CHARSET UTF-8.
std::vector<std::string> non_ascii_criteria(const SearchCriteria& criteria);

// Refuses text the server cannot be asked for: invalid UTF-8, or CR, LF or
// NUL in a text criterion. Errors read "{name}: {why}".
Result<void, std::string> check_criteria(const SearchCriteria& criteria);

// What the server offers that changes how a search is sent.
struct SearchAbilities {
  bool sort = false;          // SORT (RFC 5256)
  bool esearch = false;       // ESEARCH (RFC 4731)
  bool esort = false;         // ESORT (RFC 5267)
  bool literal_plus = false;  // LITERAL+: every literal may skip the continuation
  bool literal_minus = false; // LITERAL-: literals up to 4096 bytes may
};
// From the atoms of CAPABILITY responses (any case).
SearchAbilities search_abilities(const std::vector<std::string>& capabilities);

// The command asking the selected folder for the uids matching `criteria`
// (and, when `max_uid` is given, only uids 1..max_uid), newest first:
//   UID SORT [RETURN (COUNT ALL)] (REVERSE DATE) UTF-8 {keys}   with SORT
//   UID SEARCH [RETURN (COUNT ALL)] [CHARSET UTF-8] {keys}       otherwise
// RETURN is used with ESORT / ESEARCH. ASCII text goes as quoted strings,
// other text as literals. Fails on criteria check_criteria refuses and on
// empty criteria without `max_uid`.
Result<CommandParts, std::string> search_command(const SearchCriteria& criteria,
                                                 std::optional<std::uint32_t> max_uid,
                                                 const SearchAbilities& abilities);

// The uids an answer carries and how many matched.
struct SearchAnswer {
  std::vector<std::uint32_t> uids;  // SORT and ESORT: in sort order; SEARCH: as sent
  std::uint32_t count = 0;          // ESEARCH COUNT when sent, else uids.size()
};

// Reads the untagged responses of one UID SEARCH or UID SORT: SEARCH and
// SORT responses (numbers; a trailing MODSEQ list is skipped) and ESEARCH
// responses (COUNT, and ALL as a sequence set; "5:3" runs downwards).
// Other responses are ignored. A malformed answer, or one naming more uids
// than a mailbox can hold, is an error.
Result<SearchAnswer, std::string> search_answer(const std::vector<Response>& untagged);

// Expands a sequence set of uids ("1:3,7,9:8") in the order written.
// "*" and sets of more than `limit` numbers are refused.
Result<std::vector<std::uint32_t>, std::string> expand_uid_set(std::string_view set,
                                                               std::size_t limit);

}  // namespace vb::imap
