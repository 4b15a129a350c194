/*
 * Turns a Date header into UTC seconds plus a zone offset, and such a pair into ISO 8601 text.
 * parse_mail_date cuts the value into words, gives the month, year, time and zone words to small
 * readers, and joins their results through days_from_civil; iso_date_text runs the same day
 * arithmetic backwards. A month, year or time that does not fit fails the parse, while an unknown
 * zone falls back to UTC. The words are views into the caller's text.
 */
#include "common/dates.h"

#include <array>
#include <cstdio>
#include <vector>

#include "common/text.h"

namespace vb {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

struct Zone {
  std::string_view name;
  int hours;
};
constexpr std::array<Zone, 13> kZones = {{{"ut", 0},
                                          {"utc", 0},
                                          {"gmt", 0},
                                          {"z", 0},
                                          {"est", -5},
                                          {"edt", -4},
                                          {"cst", -6},
                                          {"cdt", -5},
                                          {"mst", -7},
                                          {"mdt", -6},
                                          {"pst", -8},
                                          {"pdt", -7},
                                          {"bst", 1}}};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool all_letters(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Checks nothing itself: callers pass digits only, at most four of them, so the int cannot
// overflow.
int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// The words of the value: split at blanks and commas, comments dropped.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = std::string_view::npos;
  auto close = [&](std::size_t end) {
    if (start != std::string_view::npos) out.push_back(text.substr(start, end - start));
    start = std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A parenthesis also ends the word before it: "10:00(noon (x))EST" gives "10:00" and "EST". A
    // ')' with no comment open is an ordinary character, and an unclosed '(' drops the rest of the
    // text.
    if (c == '(' || (c == ')' && depth > 0)) {
      close(i);
      depth += c == '(' ? 1 : -1;
    } else if (depth > 0) {
      continue;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
      close(i);
    } else if (start == std::string_view::npos) {
      start = i;
    }
  }
  close(text.size());
  return out;
}

// 1-12 for a month name (three letters or more, any case).
unsigned month_of(std::string_view word) {
  if (word.size() < 3 || !all_letters(word)) return 0;
  const std::string lower = to_lower_ascii(word.substr(0, 3));
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (lower == kMonths[i]) return static_cast<unsigned>(i + 1);
  }
  return 0;
}

std::optional<std::int64_t> year_of(std::string_view word) {
  if (!all_digits(word) || word.size() < 2 || word.size() > 4) return std::nullopt;
  const int n = number(word);
  if (word.size() == 2) return n < 50 ? 2000 + n : 1900 + n;
  // Three digits count from 1900: "124" is 2024.
  if (word.size() == 3) return 1900 + n;
  return n;
}

// "hh:mm" or "hh:mm:ss", as seconds into the day.
std::optional<int> time_of(std::string_view word) {
  std::vector<std::string_view> parts = split(word, ':');
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  for (std::string_view p : parts) {
    if (!all_digits(p) || p.size() > 2) return std::nullopt;
  }
  const int h = number(parts[0]), m = number(parts[1]);
  const int s = parts.size() == 3 ? number(parts[2]) : 0;
  // Second 60 is let through for leap seconds; 23:59:60 gives 86400, the first second of the next
  // day.
  if (h > 23 || m > 59 || s > 60) return std::nullopt;
  return h * 3600 + m * 60 + s;
}

// The zone's offset in seconds; UTC for an unknown or out-of-range zone.
int offset_of(std::string_view word) {
  if (word.size() == 5 && (word[0] == '+' || word[0] == '-') && all_digits(word.substr(1))) {
    const int hours = number(word.substr(1, 2)), minutes = number(word.substr(3, 2));
    if (hours > 23 || minutes > 59) return 0;
    // The sign covers hours and minutes alike: "-0530" is -(18000 + 1800) = -19800.
    return (word[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  }
  const std::string lower = to_lower_ascii(word);
  for (const Zone& zone : kZones) {
    if (lower == zone.name) return zone.hours * 3600;
  }
  return 0;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // is the last day of its year.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1 and yoe 399, not era 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  // March becomes month 0; (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61 and
  // so on. Adding -3 to the unsigned month wraps around to the right value.
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, era 4 and doe 135080 give 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must be 1 to 12, or the index leaves the table; parse_mail_date rejects month 0 before
  // it calls.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<MailDate> parse_mail_date(std::string_view text) {
  std::vector<std::string_view> w = words(text);
  std::size_t i = 0;
  if (i < w.size() && all_letters(w[i]) && month_of(w[i]) == 0) ++i;  // the weekday
  // Day, month, year and time must all be there before they are indexed below; only the zone may
  // be missing.
  if (i + 4 > w.size()) return std::nullopt;
  const std::string_view day_word = w[i];
  const unsigned month = month_of(w[i + 1]);
  const auto year = year_of(w[i + 2]);
  const auto time = time_of(w[i + 3]);
  if (!all_digits(day_word) || day_word.size() > 2 || month == 0 || !year || !time) {
    return std::nullopt;
  }
  const auto day = static_cast<unsigned>(number(day_word));
  if (day < 1 || day > days_in_month(*year, month)) return std::nullopt;
  MailDate date;
  date.offset = i + 4 < w.size() ? offset_of(w[i + 4]) : 0;
  // The header gives local time, so the offset is subtracted to reach UTC.
  date.seconds = days_from_civil(*year, month, day) * 86400 + *time - date.offset;
  return date;
}

std::string iso_date_text(const MailDate& date) {
  const std::int64_t local = date.seconds + date.offset;
  std::int64_t days = local / 86400;
  std::int64_t second_of_day = local % 86400;
  // Before 1970 the remainder can be negative: -1 becomes second 86399 of day -1, which is
  // 23:59:59 on 1969-12-31.
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  // The civil date of a day count (the inverse of days_from_civil).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365: day 1460, the last of the fourth
  // year, gives (1460 - 1) / 365 = 3 rather than 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d",
                        static_cast<long long>(year), month, day,
                        static_cast<int>(second_of_day / 3600),
                        static_cast<int>(second_of_day / 60 % 60),
                        static_cast<int>(second_of_day % 60));
  const int minutes = (date.offset < 0 ? -date.offset : date.offset) / 60;
  if (minutes == 0) {
    std::snprintf(text + n, sizeof text - n, "Z");
  } else {
    std::snprintf(text + n, sizeof text - n, "%c%02d:%02d", date.offset < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
  }
  return text;
}

}  // namespace vb
