/*
 * Turns the raw parts of LIST and FETCH answers into FolderInfo and MessageSummary records. For a
 * message, message_summary has the header block split into raw fields once and hands each field to
 * its own helper, which parses it with GMime or the project's own readers. A field that is missing
 * or unreadable leaves its part of the summary empty instead of failing the whole record. The
 * helpers that call GMime rely on ensure_gmime having run, which message_summary does before it
 * touches the headers. They free the GMime objects they get after copying the values out, so the
 * records hold no GMime pointers.
 */
#include "imap/records.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <utility>

#include "common/dates.h"
#include "common/gmime_init.h"
#include "common/text.h"
#include "imap/header_fields.h"
#include "imap/header_words.h"
#include "parser/mime_decode.h"

namespace vb {
namespace {

// IMAP attributes are case-insensitive; the recognised ones get one fixed
// spelling, the special-use ones without their backslash.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kAttributeNames = {{
    {"\\Noinferiors", "\\NoInferiors"},
    {"\\Noselect", "\\NoSelect"},
    {"\\Marked", "\\Marked"},
    {"\\Unmarked", "\\Unmarked"},
    {"\\All", "All"},
    {"\\Archive", "Archive"},
    {"\\Drafts", "Drafts"},
    {"\\Flagged", "Flagged"},
    {"\\Junk", "Junk"},
    {"\\Sent", "Sent"},
    {"\\Trash", "Trash"},
}};

// Compares the whole attribute, backslash included, and ignores case: "\noselect" becomes
// "\NoSelect" and "\Trash" becomes "Trash". What the table lacks, such as "\HasNoChildren" or
// "$Custom", comes back as sent, case and all.
std::string render_attribute(const std::string& raw) {
  for (const auto& [imap, rendered] : kAttributeNames) {
    if (iequals_ascii(raw, imap)) return std::string(rendered);
  }
  return raw;
}

std::optional<std::string> decoded_subject(const std::optional<std::string>& raw) {
  // An empty Subject counts as a missing one, so readers of the summary have a single "no subject"
  // case.
  if (!raw || raw->empty()) return std::nullopt;
  // The merge step is passed along so that encoded words cut in the middle of a character are
  // joined before decoding.
  return decode_encoded_words(*raw, merge_split_encoded_words);
}

// The two parts stay apart until mailbox_text joins them. Either is nullopt when GMime has no
// value for it.
struct ParsedMailbox {
  std::optional<std::string> name;
  std::optional<std::string> address;
};

void collect_mailboxes(InternetAddressList* list, std::vector<ParsedMailbox>& out) {
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    // The pointer is borrowed from the list, so it is not released here and is valid only while
    // the list lives.
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      collect_mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    ParsedMailbox mailbox;
    if (const char* name = internet_address_get_name(address)) {
      mailbox.name = make_valid_utf8(name);
    }
    if (const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))) {
      mailbox.address = make_valid_utf8(addr);
    }
    out.push_back(std::move(mailbox));
  }
}

// Every mailbox of an address list header's value, group members in place.
std::vector<ParsedMailbox> header_mailboxes(const std::optional<std::string>& raw) {
  std::vector<ParsedMailbox> out;
  if (!raw) return out;
  // Merging works on the raw value, so it has to come before the parser splits that value into
  // names and addresses.
  const std::string prepared = merge_split_encoded_words(*raw);
  InternetAddressList* list = parse_address_list(prepared);
  if (list == nullptr) return out;
  collect_mailboxes(list, out);
  // The mailboxes hold copies by now, so the list can be released.
  g_object_unref(list);
  return out;
}

std::optional<std::int64_t> header_date(const std::optional<std::string>& raw) {
  if (!raw || raw->empty()) return std::nullopt;
  // Our own reader first: it handles dates before 1970, which GMime refuses.
  // GMime stays as the fallback for the looser forms it knows.
  if (auto date = parse_mail_date(*raw)) return date->seconds;
  // Null means that neither reader understood the text; message_summary then falls back to the
  // internal date. Otherwise the GDateTime is owned here and must be released after the conversion
  // to UTC seconds.
  GDateTime* date = g_mime_utils_header_decode_date(raw->c_str());
  if (date == nullptr) return std::nullopt;
  const std::int64_t seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return seconds;
}

// Brackets and quotes count as edges along with white space, so nested wrapping peels off in
// whatever order it comes: "<Quoted@X>" inside quotes shrinks to Quoted@X.
bool is_id_edge(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '"' ||
         c == '<' || c == '>';
}

// The last id of the Message-ID header, without brackets, quotes or white
// space at its ends and with ASCII letters lower-cased.
std::string normalised_message_id(const std::optional<std::string>& raw) {
  if (!raw) return {};
  // The raw text stands in when GMime finds no id, and goes through the same trimming as a parsed
  // one.
  std::string id = *raw;
  GMimeReferences* refs = g_mime_references_parse(nullptr, raw->c_str());
  if (refs != nullptr) {
    const int count = g_mime_references_length(refs);
    // The id is copied into a string here because the references that own it are freed on the next
    // line.
    if (count > 0) id = g_mime_references_get_message_id(refs, count - 1);
    g_mime_references_free(refs);
  }
  std::string_view view = trim(id);
  while (!view.empty() && is_id_edge(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_id_edge(view.back())) view.remove_suffix(1);
  return make_valid_utf8(to_lower_ascii(trim(view)));
}

// The ids of In-Reply-To, then References, lower-cased, without repeats.
std::vector<std::string> normalised_references(const HeaderFields& fields) {
  std::vector<std::string> out;
  // The order matters: an id keeps the place of its first appearance. With <P@X> in In-Reply-To
  // and <R1@x> <p@x> in References the result is p@x, r1@x.
  for (const std::optional<std::string>* raw : {&fields.in_reply_to, &fields.references}) {
    if (!*raw) continue;
    GMimeReferences* refs = g_mime_references_parse(nullptr, (*raw)->c_str());
    if (refs == nullptr) continue;
    for (int i = 0; i < g_mime_references_length(refs); ++i) {
      std::string id = make_valid_utf8(to_lower_ascii(trim(g_mime_references_get_message_id(refs, i))));
      // The id is already lower-cased when it is looked up, so spellings that differ only in ASCII
      // case count as repeats.
      if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
    }
    g_mime_references_free(refs);
  }
  return out;
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads exactly `width` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  // A range that runs past the end fails instead of reading outside the text. Signs and spaces
  // fail too, and the callers ask for at most four digits, so the int cannot overflow.
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

FolderInfo folder_info(const std::vector<std::string>& attributes,
                       std::optional<std::string> delimiter, std::string name) {
  FolderInfo info;
  // The copy has to be made before the next line moves the name away. Both fields get the full
  // mailbox name, neither decoded nor split at the delimiter.
  info.path = name;
  info.name = std::move(name);
  info.attributes.reserve(attributes.size());
  for (const auto& attribute : attributes) info.attributes.push_back(render_attribute(attribute));
  info.delimiter = std::move(delimiter);
  return info;
}

std::string mailbox_text(const std::optional<std::string>& name,
                         const std::optional<std::string>& address) {
  // A name of only white space counts as no name. An address of only white space still counts as
  // present, so "Jane" with "  " gives "Jane <>".
  const std::string_view trimmed_name = name ? trim(*name) : std::string_view{};
  if (!trimmed_name.empty()) {
    if (address) return std::string(trimmed_name) + " <" + std::string(trim(*address)) + ">";
    return std::string(trimmed_name);
  }
  return address ? std::string(trim(*address)) : std::string();
}

std::optional<std::int64_t> parse_internal_date(std::string_view text) {
  // "dd-Mon-yyyy hh:mm:ss +zzzz", the day possibly padded with a space.
  if (text.size() != 26) return std::nullopt;
  std::optional<int> day;
  // A padded day has one digit at index 1. An unpadded one makes the text 25 characters long and
  // has already failed the length check.
  if (text[0] == ' ') {
    day = digits(text, 1, 1);
  } else {
    day = digits(text, 0, 2);
  }
  if (!day || text[2] != '-' || text[6] != '-' || text[11] != ' ' || text[14] != ':' ||
      text[17] != ':' || text[20] != ' ') {
    return std::nullopt;
  }
  // Zero stays in place when no month name matches, and is refused below before days_in_month can
  // see it.
  unsigned month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (iequals_ascii(text.substr(3, 3), kMonths[i])) month = static_cast<unsigned>(i + 1);
  }
  const auto year = digits(text, 7, 4);
  const auto hour = digits(text, 12, 2);
  const auto minute = digits(text, 15, 2);
  const auto second = digits(text, 18, 2);
  const auto zone_hours = digits(text, 22, 2);
  const auto zone_minutes = digits(text, 24, 2);
  const char sign = text[21];
  if (month == 0 || !year || !hour || !minute || !second || !zone_hours || !zone_minutes ||
      (sign != '+' && sign != '-')) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  // The day is checked against its month and year, so 29-Feb-2023 fails.
  if (*day < 1 || static_cast<unsigned>(*day) > days_in_month(*year, month) || *hour > 23 ||
      *minute > 59 || *second > 60 || *zone_minutes > 59) {
    return std::nullopt;
  }
  // The offset is positive east of UTC and is subtracted: 10:00:00 +0100 gives 3600 and so
  // 09:00:00 UTC, while 02:44:25 -0700 gives -25200 and so 09:44:25 UTC.
  const std::int64_t offset = (*zone_hours * 3600 + *zone_minutes * 60) * (sign == '-' ? -1 : 1);
  const std::int64_t local = days_from_civil(*year, month, static_cast<unsigned>(*day)) * 86400 +
                             *hour * 3600 + *minute * 60 + *second;
  return local - offset;
}

MessageSummary message_summary(std::uint32_t uid, std::vector<std::string> flags,
                               const std::optional<std::string>& internal_date,
                               std::string_view header_block) {
  MessageSummary summary;
  summary.uid = uid;
  summary.flags.reserve(flags.size());
  for (auto& flag : flags) summary.flags.push_back(make_valid_utf8(flag));
  // Parsed before the headers because the early return below needs it as well. Unreadable text
  // gives nullopt, the same as no text.
  const std::optional<std::int64_t> internal =
      internal_date ? parse_internal_date(*internal_date) : std::nullopt;

  ensure_gmime();  // the values are decoded with GMime's default options
  const std::optional<HeaderFields> fields = header_fields(header_block);
  if (!fields) {
    summary.date = internal;
    return summary;
  }
  summary.subject = decoded_subject(fields->subject);
  const auto from = header_mailboxes(fields->from);
  // Only the first mailbox is kept for From, while To keeps them all.
  if (!from.empty()) summary.from = mailbox_text(from.front().name, from.front().address);
  for (const auto& mailbox : header_mailboxes(fields->to)) {
    summary.to.push_back(mailbox_text(mailbox.name, mailbox.address));
  }
  const auto date = header_date(fields->date);
  // The test is on the optional, not on its value, so a Date of exactly 0 seconds still wins over
  // the internal date.
  summary.date = date ? date : internal;
  summary.message_id = normalised_message_id(fields->message_id);
  summary.references = normalised_references(*fields);
  return summary;
}

}  // namespace vb
