/*
 * Builds UID SEARCH and UID SORT commands from search criteria and reads the uids back out of the
 * server's untagged answers. search_command validates the criteria, picks the opening words from
 * the server's abilities and lets PartsBuilder append the keys, starting a new line wherever a
 * literal interrupts the command. The validation has to come first, because the builder's quoting
 * relies on it. On the way back, search_answer gathers the uids of the answers into one list,
 * removes repeats and compares the total with the server's own count.
 */
#include "imap/search.h"

#include <array>
#include <unordered_set>

#include "common/text.h"

namespace vb::imap {
namespace {

// Most uids one answer may name: far more than any real folder holds, and
// small enough that a hostile "1:4294967295" cannot exhaust memory.
constexpr std::size_t kMaxAnswerUids = 10'000'000;

// Literals up to this size may be sent without waiting under LITERAL-.
constexpr std::size_t kLiteralMinusMax = 4096;

// The pointer to member lets one loop reach each text field of SearchCriteria without naming it.
struct TextKey {
  const char* name;  // the criterion's name in messages
  const char* key;   // the IMAP search key
  const std::optional<std::string> SearchCriteria::*member;
};

// The emptiness test, the validation, the non-ASCII check and the command writer all loop over
// this table, so a text field without a row here would be ignored by all of them. The row order is
// also the order of the keys in the command.
constexpr std::array<TextKey, 6> kTextKeys = {{
    {"from", "FROM", &SearchCriteria::from},
    {"to", "TO", &SearchCriteria::to},
    {"cc", "CC", &SearchCriteria::cc},
    {"subject", "SUBJECT", &SearchCriteria::subject},
    {"body", "BODY", &SearchCriteria::body},
    {"text", "TEXT", &SearchCriteria::text},
}};

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_ascii(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month must be 1 to 12, since it indexes the table. By the rule above 2000 is a leap year
  // and 1900 is not.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Empty text gives 0 and the length is not limited, so the caller has to fix the width first, as
// parse_day does with four and two characters.
std::optional<int> digits(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Builds a command line by line, starting a new line after each literal.
class PartsBuilder {
 public:
  PartsBuilder(std::string start, const SearchAbilities& abilities)
      : line_(std::move(start)), abilities_(abilities) {}

  void word(std::string_view text) {
    // Puts one space between words without doubling it. The first line of a command gets no
    // leading space, but a line after a literal does, because its text follows the literal's last
    // byte directly.
    if (line_.empty() ? after_literal_ : line_.back() != ' ') line_ += ' ';
    line_ += text;
  }

  // A quoted string when the text is ASCII, else a literal.
  void string(const std::string& text) {
    if (is_ascii(text)) {
      word(quote_string(text).value());  // checked: no CR, LF or NUL
      return;
    }
    // Decides whether the server must invite the literal first. LITERAL+ never needs the wait and
    // LITERAL- skips it up to 4096 bytes. The size counts bytes, so "é" is announced as "{2+}"
    // without a wait and as "{2}" with one.
    const bool wait = !(abilities_.literal_plus ||
                        (abilities_.literal_minus && text.size() <= kLiteralMinusMax));
    word("{" + std::to_string(text.size()) + (wait ? "}" : "+}"));
    // Each literal belongs right after the line with the same index, so the two vectors must grow
    // together.
    parts_.lines.push_back(std::move(line_));
    parts_.literals.push_back(text);
    // A moved-from string has no guaranteed content, so it is cleared before the next line starts.
    line_.clear();
    after_literal_ = true;
  }

  CommandParts finish() && {
    // The last line is added even when it is empty, so there is always one more line than there
    // are literals.
    parts_.lines.push_back(std::move(line_));
    return std::move(parts_);
  }

 private:
  std::string line_;
  bool after_literal_ = false;  // the next word follows a literal on its line
  // Held by reference, so the abilities must outlive the builder.
  const SearchAbilities& abilities_;
  CommandParts parts_;
};

// An unset flag adds no key, while false asks for the opposite: seen = false gives UNSEEN.
void flag_key(PartsBuilder& b, const std::optional<bool>& value, const char* set,
              const char* unset) {
  if (value) b.word(*value ? set : unset);
}

// IMAP joins search keys with AND, so each key narrows the result further.
void add_keys(PartsBuilder& b, const SearchCriteria& c, std::optional<std::uint32_t> max_uid) {
  for (const TextKey& k : kTextKeys) {
    const auto& value = c.*k.member;
    if (!value) continue;
    b.word(k.key);
    b.string(*value);
  }
  if (c.since) b.word("SINCE " + imap_date(*c.since));
  if (c.before) b.word("BEFORE " + imap_date(*c.before));
  flag_key(b, c.seen, "SEEN", "UNSEEN");
  flag_key(b, c.flagged, "FLAGGED", "UNFLAGGED");
  flag_key(b, c.answered, "ANSWERED", "UNANSWERED");
  if (c.larger) b.word("LARGER " + std::to_string(*c.larger));
  if (c.smaller) b.word("SMALLER " + std::to_string(*c.smaller));
  // Limits the answer to uids up to the given one: 500 gives "UID 1:500".
  if (max_uid) b.word("UID 1:" + std::to_string(*max_uid));
}

Result<std::uint32_t, std::string> uid_number(const Value& v) {
  // IMAP uids start at 1, so zero is refused like text that is not a number. The error quotes at
  // most 40 characters of the value.
  auto n = v.number();
  if (!n || *n == 0) return Err("not a uid: " + v.text.substr(0, 40));
  return *n;
}

// "SEARCH 4 9 2" or "SORT 9 4 2", with an optional trailing (MODSEQ n).
Status numbers_into(const Response& r, std::vector<std::uint32_t>& uids) {
  for (std::size_t i = 1; i < r.data.size(); ++i) {
    // A list is accepted only as the last item, where the MODSEQ note stands. Index 0 is skipped
    // because it holds the answer's name.
    if (r.data[i].is_list() && i + 1 == r.data.size()) break;
    auto uid = uid_number(r.data[i]);
    if (!uid) return Err(parse_error(r.name() + ": " + uid.error()));
    uids.push_back(*uid);
  }
  // The vector is shared by all answers of one command, so the limit applies to their total.
  if (uids.size() > kMaxAnswerUids) return Err(parse_error("answer names too many uids"));
  return {};
}

// "ESEARCH (TAG "A5") UID COUNT 3 ALL 4:2,9".
Status esearch_into(const Response& r, std::vector<std::uint32_t>& uids,
                    std::optional<std::uint32_t>& count) {
  std::size_t i = 1;
  // After the optional correlator and the optional UID the rest is read as pairs. In the example
  // above, COUNT is at index 3 and ALL at 5. Pairs with other names are skipped together with
  // their value.
  if (i < r.data.size() && r.data[i].is_list()) ++i;  // the search correlator
  if (i < r.data.size() && r.data[i].is_atom("UID")) ++i;
  for (; i < r.data.size(); i += 2) {
    if (i + 1 >= r.data.size()) return Err(parse_error("ESEARCH: item without a value"));
    const Value& name = r.data[i];
    const Value& value = r.data[i + 1];
    if (name.is_atom("COUNT")) {
      if (!value.number()) return Err(parse_error("ESEARCH: COUNT is not a number"));
      count = *value.number();
    } else if (name.is_atom("ALL")) {
      if (value.type != Value::Type::Atom) return Err(parse_error("ESEARCH: ALL is not a set"));
      // Passes on only what is left of the limit. The subtraction cannot wrap, because both
      // readers fail once the total would exceed the limit.
      auto set = expand_uid_set(value.text, kMaxAnswerUids - uids.size());
      if (!set) return Err(parse_error("ESEARCH: " + set.error()));
      uids.insert(uids.end(), set->begin(), set->end());
    }
  }
  return {};
}

// Keeps the first occurrence of each uid.
void drop_repeats(std::vector<std::uint32_t>& uids) {
  std::unordered_set<std::uint32_t> seen;
  std::size_t kept = 0;
  // Compacts in place: the write position never passes the read position, so no unread uid is
  // overwritten. 9 4 9 2 becomes 9 4 2, which keeps the server's sort order.
  for (std::uint32_t uid : uids) {
    if (seen.insert(uid).second) uids[kept++] = uid;
  }
  uids.resize(kept);
}

}  // namespace

bool SearchCriteria::empty() const {
  for (const TextKey& k : kTextKeys) {
    if (this->*k.member) return false;
  }
  // Tests whether a value is set, not what it is, so seen = false or larger = 0 still counts as a
  // criterion.
  return !since && !before && !seen && !flagged && !answered && !larger && !smaller;
}

std::optional<Day> parse_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto year = digits(text.substr(0, 4));
  auto month = digits(text.substr(5, 2));
  auto day = digits(text.substr(8, 2));
  // The month range is tested before days_in_month uses it as an index, so this order must stay.
  if (!year || !month || !day || *year < 1 || *month < 1 || *month > 12 || *day < 1 ||
      *day > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  return Day{*year, *month, *day};
}

std::string imap_date(const Day& day) {
  std::string year = std::to_string(day.year);
  // Pads the year to four digits, so 987 becomes "0987". The min keeps the subtraction from
  // wrapping for longer years, and the day stays unpadded.
  year.insert(0, 4 - std::min<std::size_t>(year.size(), 4), '0');
  return std::to_string(day.day) + "-" + kMonths[static_cast<std::size_t>(day.month - 1)] + "-" +
         year;
}

std::vector<std::string> non_ascii_criteria(const SearchCriteria& criteria) {
  std::vector<std::string> names;
  for (const TextKey& k : kTextKeys) {
    const auto& value = criteria.*k.member;
    if (value && !is_ascii(*value)) names.emplace_back(k.name);
  }
  return names;
}

Result<void, std::string> check_criteria(const SearchCriteria& criteria) {
  for (const TextKey& k : kTextKeys) {
    const auto& value = criteria.*k.member;
    if (!value) continue;
    if (!is_valid_utf8(*value)) return Err(std::string(k.name) + ": the text is not valid UTF-8");
    // PartsBuilder unwraps the quoted string without a check of its own, so text that fails here
    // must never reach it. The first failing field in table order is the one reported.
    if (!safe_command_text(*value)) {
      return Err(std::string(k.name) + ": the text cannot hold line breaks or NUL");
    }
  }
  return {};
}

SearchAbilities search_abilities(const std::vector<std::string>& capabilities) {
  SearchAbilities a;
  for (const std::string& c : capabilities) {
    // Names are compared whole and without case, and unknown capabilities are ignored. A flag once
    // set is never cleared, so order and repeats do not matter.
    if (iequals_ascii(c, "SORT")) a.sort = true;
    if (iequals_ascii(c, "ESEARCH")) a.esearch = true;
    if (iequals_ascii(c, "ESORT")) a.esort = true;
    if (iequals_ascii(c, "LITERAL+")) a.literal_plus = true;
    if (iequals_ascii(c, "LITERAL-")) a.literal_minus = true;
  }
  return a;
}

Result<CommandParts, std::string> search_command(const SearchCriteria& criteria,
                                                 std::optional<std::uint32_t> max_uid,
                                                 const SearchAbilities& abilities) {
  auto checked = check_criteria(criteria);
  if (!checked) return Err(checked.error());
  // A uid limit alone is enough for a search, but with neither there would be no key to send.
  if (criteria.empty() && !max_uid) return Err(std::string("no search criteria"));
  std::string start;
  // SORT is preferred because the server then returns the newest dates first. Its syntax always
  // names a charset, whereas plain SEARCH names one only when some text is not ASCII.
  if (abilities.sort) {
    start = abilities.esort ? "UID SORT RETURN (COUNT ALL) (REVERSE DATE) UTF-8"
                            : "UID SORT (REVERSE DATE) UTF-8";
  } else {
    start = abilities.esearch ? "UID SEARCH RETURN (COUNT ALL)" : "UID SEARCH";
    if (!non_ascii_criteria(criteria).empty()) start += " CHARSET UTF-8";
  }
  PartsBuilder builder(std::move(start), abilities);
  add_keys(builder, criteria, max_uid);
  return std::move(builder).finish();
}

Result<std::vector<std::uint32_t>, std::string> expand_uid_set(std::string_view set,
                                                               std::size_t limit) {
  std::vector<std::uint32_t> out;
  for (std::string_view piece : split(set, ',')) {
    const std::size_t colon = piece.find(':');
    auto first = parse_u32(piece.substr(0, colon));
    // A piece without a colon is a range of one, with the same first and last uid.
    auto last = colon == std::string_view::npos ? first : parse_u32(piece.substr(colon + 1));
    if (!first || !last || *first == 0 || *last == 0 || piece.front() == '+' ||
        (colon != std::string_view::npos && piece[colon + 1] == '+')) {
      return Err("not a uid set: " + std::string(set.substr(0, 40)));
    }
    const std::uint64_t span = (*first <= *last ? *last - *first : *first - *last) + 1ull;
    // Checked before anything is added, so an oversized range is refused without using memory for
    // it. Earlier pieces passed the same test, so the subtraction cannot wrap.
    if (span > limit - out.size()) return Err(std::string("uid set names too many uids"));
    const int step = *first <= *last ? 1 : -1;
    // A downward range keeps its direction: 4:2 adds 4, 3, 2. The step of -1 becomes an unsigned
    // value whose wrap-around subtracts one. The end is tested after the push, so the last uid is
    // included and the loop never steps past it.
    for (std::uint32_t uid = *first;; uid += static_cast<std::uint32_t>(step)) {
      out.push_back(uid);
      if (uid == *last) break;
    }
  }
  return out;
}

Result<SearchAnswer, std::string> search_answer(const std::vector<Response>& untagged) {
  SearchAnswer answer;
  std::optional<std::uint32_t> count;
  bool esearch = false;
  for (const Response& r : untagged) {
    const std::string name = r.name();
    // Other untagged answers leave this status untouched and are skipped. With no search answer at
    // all the result is an empty list and a count of 0.
    Status read;
    if (name == "SEARCH" || name == "SORT") {
      read = numbers_into(r, answer.uids);
    } else if (name == "ESEARCH") {
      esearch = true;
      read = esearch_into(r, answer.uids, count);
    }
    if (!read.ok()) return Err(read.error().cause);
  }
  drop_repeats(answer.uids);
  // Counted after the repeats are gone, so 4 9 4 counts as 2. An ESEARCH COUNT is held against
  // this number, and a mismatch fails the whole answer instead of returning a partial list.
  answer.count = static_cast<std::uint32_t>(answer.uids.size());
  if (esearch && count && *count != answer.count) {
    return Err("ESEARCH: COUNT " + std::to_string(*count) + " but " +
               std::to_string(answer.count) + " uids");
  }
  return answer;
}

}  // namespace vb::imap
