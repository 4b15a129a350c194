// Calendar arithmetic and the date-time of mail headers: civil dates as
// days since 1970-01-01 (proleptic Gregorian; negative before 1970), the
// Date header's date-time read as seconds since the epoch (negative before
// 1970), and its ISO 8601 text. Pure functions; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vb {

// Days from 1970-01-01 to the given date (month 1-12, day 1-31).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// 28 to 31; February by the Gregorian leap-year rule.
unsigned days_in_month(std::int64_t year, unsigned month);

struct MailDate {
  std::int64_t seconds = 0;  // since the epoch, UTC
  int offset = 0;            // the zone's distance from UTC, in seconds
};

// A Date header value as mail writes it: an optional weekday, day, month
// name, year (two-digit years 00-49 are 2000-2049, other two- and
// three-digit ones 1900 plus the value), hours and minutes with optional
// seconds, then a numeric or named zone (none or unknown: UTC); comments in
// parentheses are ignored. Nothing for anything else, an impossible date
// or time included.
std::optional<MailDate> parse_mail_date(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" in the date's own zone, then "Z" for offset 0 or
// "+HH:MM" / "-HH:MM".
std::string iso_date_text(const MailDate& date);

}  // namespace vb
