/*
 * Turns the raw bytes of one message into the JSON of a read, or into the header and body data
 * that a reply or forward takes over. A scoped wrapper parses the bytes with GMime and owns the
 * resulting message. Header values are then taken as views into that message, so it has to outlive
 * the work on them. Small helpers turn each value into JSON, null standing for missing or
 * unreadable. The body and attachments come from the parts collected from the same message. The
 * two reading overloads differ in how the bytes arrive and are counted, and then share one
 * builder.
 */
#include "parser/message.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base64_size.h"
#include "common/dates.h"
#include "common/gmime_init.h"
#include "common/text.h"
#include "parser/feed_stream.h"
#include "parser/inline_parts.h"
#include "parser/mime_decode.h"
#include "parser/mime_parts.h"
#include "parser/text.h"

namespace vb {
namespace {

// Parses bytes the caller owns without copying them: the memory stream
// wraps the caller's buffer and is told not to free it. From a feed, the
// parse goes on while the bytes arrive and ends at the last of them.
class ParsedMessage {
 public:
  // array_ is set up before the stream because the stream reads from it. With ownership off,
  // releasing the stream leaves the array alone, and the destructor frees it exactly once.
  explicit ParsedMessage(std::string_view raw) : array_(wrap(raw)) {
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(array_);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    parse(stream);
  }
  // feed.whole() spans the full announced size from the start, though its bytes are still
  // arriving. The parse therefore has to read through the feed stream, not straight from array_.
  // on_more receives the number of bytes in so far.
  ParsedMessage(MessageFeed& feed, const std::function<void(std::size_t)>& on_more)
      : array_(wrap(feed.whole())) {
    parse(feed_stream_new(feed, array_, on_more));
  }
  // The message is released first, since its parts may still refer to streams over array_.
  ~ParsedMessage() {
    if (message_ != nullptr) g_object_unref(message_);
    // Detach the caller's bytes before freeing the array itself.
    g_byte_array_free(array_, FALSE);
  }
  // A copy would unref the same message and free the same array twice.
  ParsedMessage(const ParsedMessage&) = delete;
  ParsedMessage& operator=(const ParsedMessage&) = delete;

  // Borrowed: the pointer is null when GMime built no message, and is valid no longer than this
  // object.
  GMimeMessage* get() const { return message_; }

 private:
  // GByteArray wants a mutable pointer and takes the data as its own. The cast serves the type
  // alone, and the destructor gives the data back by freeing the array without its bytes.
  static GByteArray* wrap(std::string_view raw) {
    auto* data = reinterpret_cast<guint8*>(const_cast<char*>(raw.data()));
    return g_byte_array_new_take(data, raw.size());
  }
  // Uses up the caller's reference to `stream`. The parser holds its own reference, so the stream
  // lives until the parser, and whatever else refers to it, lets go.
  void parse(GMimeStream* stream) {
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    message_ = g_mime_parser_construct_message(parser, message_parser_options());
    g_object_unref(parser);
  }

  GByteArray* array_ = nullptr;
  GMimeMessage* message_ = nullptr;
};

// The raw value of the last occurrence of each header, by lower-case name.
std::map<std::string, std::string_view> last_headers(GMimeMessage* message) {
  // The values are views of strings the message owns, so the map must not outlive it.
  std::map<std::string, std::string_view> headers;
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
  for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    // A repeated name overwrites the earlier value: "Subject: first" and then "subject: second"
    // leave "second" under "subject". A header without a raw value is kept as empty, not dropped.
    if (name != nullptr) headers[to_lower_ascii(name)] = raw != nullptr ? raw : "";
  }
  return headers;
}

// Trimming comes before the test, so a header of blanks gives null just as a missing one does.
Json text_or_null(std::string_view text) {
  const std::string_view trimmed = trim(text);
  return trimmed.empty() ? Json(nullptr) : Json(make_valid_utf8(trimmed));
}

// Every mailbox of a list in order, group members in place, name and
// address trimmed; mailboxes with neither are left out.
void collect_mailboxes(InternetAddressList* list, std::vector<MailboxEntry>& out) {
  // A group adds its members through recursion and its own name is dropped, so "Team: a@x, b@x;"
  // gives two entries and "Undisclosed:;" gives none.
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      collect_mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
      continue;
    }
    const char* raw_name = internet_address_get_name(address);
    // The mailbox cast holds because groups were dealt with above.
    const char* raw_addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    MailboxEntry entry{std::string(trim(make_valid_utf8(raw_name ? raw_name : ""))),
                       std::string(trim(make_valid_utf8(raw_addr ? raw_addr : "")))};
    if (!entry.name.empty() || !entry.address.empty()) out.push_back(std::move(entry));
  }
}

// A missing header and one that cannot be parsed both give an empty list, so callers need no
// separate failure case.
std::vector<MailboxEntry> header_mailboxes(std::optional<std::string_view> raw) {
  std::vector<MailboxEntry> out;
  if (!raw) return out;
  const std::string value = unfold_header(*raw);
  InternetAddressList* list = parse_address_list(value);
  if (list == nullptr) return out;
  collect_mailboxes(list, out);
  g_object_unref(list);
  return out;
}

Json address_json(std::optional<std::string_view> raw) {
  std::vector<std::string> mailboxes;
  for (const MailboxEntry& m : header_mailboxes(raw)) {
    if (!m.name.empty() && !m.address.empty()) {
      mailboxes.push_back(m.name + " <" + m.address + ">");
    } else {
      mailboxes.push_back(m.name.empty() ? m.address : m.name);
    }
  }
  return mailboxes.empty() ? Json(nullptr) : Json(join(mailboxes, ", "));
}

// The Date header's date-time: our own reader first (it handles dates
// before 1970, which GMime refuses), GMime as the fallback for the looser
// forms it knows; nothing when neither reads it.
std::optional<MailDate> header_date(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  const std::string value(trim(unfold_header(*raw)));
  if (value.empty()) return std::nullopt;
  if (auto date = parse_mail_date(value)) return date;
  GDateTime* parsed = g_mime_utils_header_decode_date(value.c_str());
  if (parsed == nullptr) return std::nullopt;
  MailDate date;
  date.seconds = g_date_time_to_unix(parsed);
  // GLib gives the offset in microseconds: 3,600,000,000 / 1,000,000 = 3600 seconds for +0100.
  date.offset = static_cast<int>(g_date_time_get_utc_offset(parsed) / G_TIME_SPAN_SECOND);
  g_date_time_unref(parsed);
  return date;
}

Json date_json(std::optional<std::string_view> raw) {
  auto date = header_date(raw);
  if (!date) return nullptr;
  return iso_date_text(*date);
}

// Of several ids the last is taken, so "<p1@x> <p2@x> <p3@x>" in References gives "p3@x".
Json id_json(std::optional<std::string_view> raw) {
  if (!raw) return nullptr;
  auto id = last_message_id(unfold_header(*raw));
  return id ? Json(*id) : Json(nullptr);
}

// The parts that "cid:" references in `html` may name, in message order.
std::vector<InlinePart> inline_parts(std::string_view html, const MessageParts& parts, bool crlf) {
  std::vector<InlinePart> out;
  // Leaves early so that a body without references decodes no part.
  if (html.find("cid:") == std::string_view::npos) return out;
  for (GMimeObject* part : parts.leaves) {
    const char* header = g_mime_object_get_header(part, "Content-ID");
    if (header == nullptr) continue;
    // `id` is a view of the header with all its outer brackets removed, so "<<logo@x>>" becomes
    // "logo@x".
    std::string_view id = trim(header);
    while (!id.empty() && id.front() == '<') id.remove_prefix(1);
    while (!id.empty() && id.back() == '>') id.remove_suffix(1);
    // Contents are decoded just for parts the body mentions. An empty id must be skipped, as it
    // would match every "cid:". The test is a plain substring search, so "cid:ab" also brings in a
    // part whose id is "a".
    if (id.empty() || html.find("cid:" + std::string(id)) == std::string_view::npos) continue;
    out.push_back({std::string(id), part_content_type(part), part_bytes(part, crlf)});
  }
  return out;
}

// The body as text, at most `limit` characters of it where the text is
// built from a blank-text HTML body (whose "cid:" references become data:
// URIs); a plain-text body comes whole.
std::string body_text(const MessageParts& parts, bool crlf, std::size_t limit) {
  // The plain part is tried first, or the HTML part when there is no plain one. A blank result
  // moves on to the HTML part with the other converter. For an HTML-only message that is the same
  // part, converted a second way.
  GMimeObject* text_part = parts.plain != nullptr ? parts.plain : parts.html;
  GMimeObject* html_part = parts.html != nullptr ? parts.html : parts.plain;
  if (text_part != nullptr) {
    std::string text = part_text(text_part);
    if (text_part == parts.html) text = html_body_text(text);
    if (!trim(text).empty()) return tidy_text(text);
  }
  // Without an HTML part, html_part is the plain part already found blank, or null, and the body
  // is empty.
  if (html_part == nullptr || html_part != parts.html) return "";
  const std::string html = part_text(html_part);
  return html_text_with_inline_parts(html, inline_parts(html, parts, crlf), limit);
}

// "index" is the position among the attachments, not among all parts of the message.
Json attachments_json(const MessageParts& parts, bool crlf, const Base64Census& census) {
  Json list = Json::array();
  for (std::size_t i = 0; i < parts.attachments.size(); ++i) {
    GMimeObject* part = parts.attachments[i];
    auto filename = part_filename(part);
    list.push_back({{"index", i},
                    {"filename", filename ? Json(*filename) : Json(nullptr)},
                    {"contentType", part_content_type(part)},
                    {"size", part_size(part, crlf, census)}});
  }
  return list;
}

// Keeps a missing header (nullopt) apart from one that is present but empty.
std::optional<std::string_view> find(const std::map<std::string, std::string_view>& headers,
                                     const char* name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// "Tue, 2 Jan 2024 10:00 +0100", in the date's own offset; English names
// whatever the locale.
std::string short_date(const MailDate& date) {
  static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The fields of the date in its own zone: its local time read as UTC.
  GDateTime* local = g_date_time_new_from_unix_utc(date.seconds + date.offset);
  // GDateTime covers years 1 to 9999; a local time outside them is written in ISO form instead.
  if (local == nullptr) return iso_date_text(date);
  // The sign is printed on its own, so the offset is made positive first: -19800 seconds gives 330
  // minutes, printed as "-0530".
  const long minutes = (date.offset < 0 ? -date.offset : date.offset) / 60;
  char text[64];
  // GLib numbers weekdays from Monday = 1 and months from January = 1. Sunday gives (7 + 6) % 7 =
  // 6 and January (1 + 11) % 12 = 0, the matching table places.
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d %c%02ld%02ld",
                kDays[(g_date_time_get_day_of_week(local) + 6) % 7],
                g_date_time_get_day_of_month(local), kMonths[(g_date_time_get_month(local) + 11) % 12],
                g_date_time_get_year(local), g_date_time_get_hour(local), g_date_time_get_minute(local),
                date.offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  g_date_time_unref(local);
  return text;
}

std::vector<std::string> ids_of(std::optional<std::string_view> raw) {
  return raw ? message_ids(unfold_header(*raw)) : std::vector<std::string>{};
}

// `raw` must be the bytes `message` was parsed from, and `census` must have counted them to the
// end.
Result<Json> message_json(GMimeMessage* message, std::string_view raw, const Base64Census& census,
                          std::uint32_t max_chars) {
  if (message == nullptr) {
    return Err<BridgeError>{parse_error("the MIME parser returned no message")};
  }
  const auto headers = last_headers(message);
  // One CRLF anywhere settles the line ending for the whole message; part contents and sizes are
  // worked out with it.
  const bool crlf = raw.find("\r\n") != std::string_view::npos;
  const MessageParts parts = collect_parts(message);

  Json result = Json::object();
  auto subject = find(headers, "subject");
  result["subject"] = subject ? text_or_null(decode_header_text(*subject)) : Json(nullptr);
  result["from"] = address_json(find(headers, "from"));
  result["to"] = address_json(find(headers, "to"));
  result["cc"] = address_json(find(headers, "cc"));
  result["date"] = date_json(find(headers, "date"));
  result["messageId"] = id_json(find(headers, "message-id"));
  result["inReplyTo"] = id_json(find(headers, "in-reply-to"));
  result["references"] = id_json(find(headers, "references"));

  // One character more than is returned tells whether the text goes on.
  const std::string text = body_text(parts, crlf, std::size_t{max_chars} + 1);
  // max_chars is widened before the 1 is added, so the largest uint32 does not wrap to 0. With
  // max_chars 5 an expanded HTML body stops at 6 characters, and 6 > 5 marks it as truncated.
  const bool truncated = count_chars(text) > max_chars;
  result["text"] = truncated ? std::string(first_chars(text, max_chars)) : text;
  result["truncated"] = truncated;
  result["attachments"] = attachments_json(parts, crlf, census);
  return result;
}

}  // namespace

Result<Json> read_message_json(std::string_view raw, std::uint32_t max_chars) {
  ensure_gmime();
  // Counted while GMime parses, so a large attachment's size is ready.
  const Base64Census census(raw);
  ParsedMessage parsed(raw);
  return message_json(parsed.get(), raw, census, max_chars);
}

Result<Json> read_message_json(MessageFeed& feed, std::uint32_t max_chars) {
  ensure_gmime();
  // Counted between the parser's reads, as the bytes come in.
  Base64Census census(feed.whole(), Base64Census::Feed::Caller);
  // Holds a reference to census, which is declared before `parsed` and so outlives it.
  const std::function<void(std::size_t)> count = [&census](std::size_t in) {
    census.count_through(in);
  };
  ParsedMessage parsed(feed, count);
  // Checked before the message itself, because GMime can build one from a cut-off input. A short
  // feed is reported as such even then.
  if (!feed.wait_until_whole()) {
    return Err<BridgeError>{parse_error("the message ended before its announced size")};
  }
  // Brings the count to the last byte, wherever the parser's final read left it. The attachment
  // sizes need this.
  census.count_through(feed.size());
  return message_json(parsed.get(), feed.whole(), census, max_chars);
}

Result<OriginalMessage> read_original(std::string_view raw) {
  ensure_gmime();
  ParsedMessage parsed(raw);
  if (parsed.get() == nullptr) {
    return Err<BridgeError>{parse_error("the MIME parser returned no message")};
  }
  // Views into `parsed`, which lives until the return; what goes into `original` is made into its
  // own strings.
  const auto headers = last_headers(parsed.get());
  OriginalMessage original;
  if (auto subject = find(headers, "subject")) {
    original.subject = std::string(trim(decode_header_text(*subject)));
  }
  original.from = header_mailboxes(find(headers, "from"));
  original.reply_to = header_mailboxes(find(headers, "reply-to"));
  original.to = header_mailboxes(find(headers, "to"));
  original.cc = header_mailboxes(find(headers, "cc"));
  // An unreadable date leaves the field unset and does not fail the read.
  if (auto date = header_date(find(headers, "date"))) original.date = short_date(*date);
  if (auto id = find(headers, "message-id")) original.message_id = last_message_id(unfold_header(*id));
  original.in_reply_to = ids_of(find(headers, "in-reply-to"));
  original.references = ids_of(find(headers, "references"));
  const bool crlf = raw.find("\r\n") != std::string_view::npos;
  // No limit applies here, so inline references in a blank-text HTML body are expanded in full.
  original.text = body_text(collect_parts(parsed.get()), crlf, std::numeric_limits<std::size_t>::max());
  return original;
}

}  // namespace vb
