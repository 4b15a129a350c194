/*
 * Checks and splits the service's base URL, builds the JSON text to post, and turns an answer into
 * an id or an error text. resend_endpoint picks the URL and leaves its checking to
 * parse_https_base; resend_request_body gathers addresses, bodies, threading headers and base64
 * attachments into one object. An answer is read in one of two ways: parse_resend_response takes
 * the id from a success body, while resend_failure_cause puts a refused one into words, using a
 * charset name such as content_type_charset returns. Bad input comes back as an error Result or an
 * empty string.
 */
#include "smtp/resend_request.h"

#include <glib.h>

#include <cstdlib>

#include "common/json.h"
#include "common/text.h"
#include "smtp/message_id.h"
#include "smtp/mime.h"
#include "smtp/protocol.h"

namespace vb {

Result<HttpsEndpoint> parse_https_base(std::string_view url) {
  auto refuse = [&](const std::string& why) {
    return Err(config_error(std::string(kResendBaseEnv) + " " + quoted_form(url) + ": " + why));
  };
  constexpr std::string_view kScheme = "https://";
  if (!starts_with_ascii_ci(url, kScheme)) return refuse("only https:// URLs are accepted");
  std::string_view rest = url.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  // Spaces, control bytes and non-ASCII bytes are refused across the whole URL before host and
  // path are stored, so a CR LF in the variable cannot reach either field.
  for (char c : url) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return refuse("the URL holds spaces or control characters");
  }
  // Checked before the port is split off: in "u:p@h" the last colon belongs to the user
  // information, and "p@h" would be reported as a bad port.
  if (authority.find('@') != std::string_view::npos) return refuse("user information is not allowed");
  if (path.find_first_of("?#") != std::string_view::npos) return refuse("query and fragment are not allowed");
  HttpsEndpoint endpoint;
  std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    auto port = parse_u32(authority.substr(colon + 1));
    // The range check has to precede the 16-bit cast, which would turn 99999 into 34463 without
    // notice.
    if (!port || *port == 0 || *port > 65535) return refuse("invalid port");
    endpoint.port = static_cast<std::uint16_t>(*port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return refuse("no host");
  endpoint.host = std::string(authority);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // With the trailing slashes gone, "/v1/" is stored as "/v1" and "/" as "", so a path starting
  // with a slash can be appended without doubling it.
  endpoint.path = std::string(path);
  return endpoint;
}

Result<HttpsEndpoint> resend_endpoint() {
  const char* value = std::getenv(kResendBaseEnv);
  // A variable that is set but empty counts as unset.
  return parse_https_base(value && *value ? value : kResendDefaultBase);
}

namespace {

// The threading headers, as the MIME form writes them; null when there are none.
Json thread_headers(const OutgoingMessage& message) {
  Json headers = Json::object();
  // An id that fails the header check is left out silently; it does not stop the message from
  // being built.
  if (is_header_safe_id(message.message_id)) headers["Message-ID"] = bracketed_ids({message.message_id});
  if (message.in_reply_to && is_header_safe_id(*message.in_reply_to)) {
    headers["In-Reply-To"] = bracketed_ids({*message.in_reply_to});
  }
  std::vector<std::string> references;
  for (const auto& id : message.references) {
    // Unsafe ids are dropped one by one and the rest keep their order: "root@x", "bad id", "p@x"
    // becomes "<root@x> <p@x>".
    if (is_header_safe_id(id)) references.push_back(id);
  }
  if (!references.empty()) headers["References"] = bracketed_ids(references);
  return headers.empty() ? Json(nullptr) : headers;
}

}  // namespace

Result<std::string> resend_request_body(const OutgoingMessage& message) {
  Json body = {{"from", message.from}, {"to", message.to}, {"subject", message.subject}};
  if (!message.cc.empty()) body["cc"] = message.cc;
  if (!message.bcc.empty()) body["bcc"] = message.bcc;
  // Presence decides here, not content: an html or text that is set but empty is still sent as "".
  if (message.html) body["html"] = *message.html;
  if (message.text) body["text"] = *message.text;
  if (message.reply_to) body["reply_to"] = *message.reply_to;
  if (Json headers = thread_headers(message); !headers.is_null()) body["headers"] = std::move(headers);
  if (!message.attachments.empty() || message.forwarded) {
    Json list = Json::array();
    // The forwarded message comes first in the list. Its bytes are already in memory, and the
    // pointer to them must not be null.
    if (message.forwarded) {
      list.push_back({{"filename", message.forwarded->filename},
                      {"content", base64_encode(*message.forwarded->bytes)},
                      {"content_type", "message/rfc822"}});
    }
    for (const auto& attachment : message.attachments) {
      auto bytes = read_attachment(attachment.path);
      // One unreadable file abandons the whole body, so no request is built with an attachment
      // missing.
      if (!bytes) return Err(bytes.error());
      list.push_back({{"filename", attachment.filename}, {"content", base64_encode(*bytes)}});
    }
    body["attachments"] = std::move(list);
  }
  return render_compact(body);
}

std::string content_type_charset(std::string_view content_type) {
  for (std::string_view param : split(content_type, ';')) {
    param = trim(param);
    if (!starts_with_ascii_ci(param, "charset=")) continue;
    std::string_view value = trim(param.substr(8));
    // The length test keeps a lone quote from counting as both opening and closing, where size() -
    // 2 would wrap around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return "";
}

namespace {

std::string decode_body(std::string_view body, std::string_view charset) {
  if (charset.empty() || iequals_ascii(charset, "utf-8") || iequals_ascii(charset, "utf8")) {
    return make_valid_utf8(body);
  }
  std::string name(charset);
  gsize written = 0;
  GError* error = nullptr;
  // g_convert returns null for an unknown charset as well as for bytes that are invalid in it;
  // both end as an empty body, so the status line is still reported.
  gchar* converted = g_convert(body.data(), static_cast<gssize>(body.size()), "UTF-8",
                               name.c_str(), nullptr, &written, &error);
  if (!converted) {
    g_clear_error(&error);
    return "";
  }
  // Built from the written length, so a zero byte in the converted text does not cut it short.
  std::string out(converted, written);
  g_free(converted);
  return make_valid_utf8(out);
}

}  // namespace

std::string resend_failure_cause(unsigned status, std::string_view reason, std::string_view body,
                                 std::string_view charset) {
  std::string head = std::to_string(status);
  if (!reason.empty()) head += " " + std::string(reason);
  return head + ": " + decode_body(body, charset);
}

Result<std::string> parse_resend_response(std::string_view body) {
  // The false argument turns exceptions off: malformed or empty text yields a discarded value,
  // which the next test catches.
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    return Err(http_error("error decoding response body: not a JSON text"));
  }
  if (!parsed.is_object()) return Err(http_error("error decoding response body: expected an object"));
  auto id = parsed.find("id");
  if (id == parsed.end()) return Err(http_error("error decoding response body: missing field `id`"));
  if (!id->is_string()) return Err(http_error("error decoding response body: `id` is not a string"));
  return id->get<std::string>();
}

}  // namespace vb
