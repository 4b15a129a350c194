/*
 * Reads response codes and builds search keys for the conversation operations. A code's text is
 * put back into the form of an untagged line, so the ordinary response parser can split it into
 * values. In those values index 0 is the code's name and its arguments follow.
 */
#include "imap/conversation_syntax.h"

#include "common/text.h"

namespace vb::imap {

namespace {

// The data of a response code such as "PERMANENTFLAGS (\Seen \*)", read
// as the values of an untagged response.
std::optional<Response> code_values(const std::string& code) {
  Result<Response> parsed = parse_response("* " + code + "\r\n");
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

bool permits_flag(const std::vector<Response>& untagged, std::string_view flag) {
  bool listed = false;
  for (const Response& r : untagged) {
    if (r.status != "OK" || !starts_with_ascii_ci(r.code, "PERMANENTFLAGS")) continue;
    listed = true;
    auto values = code_values(r.code);
    // A code without a readable list still counts as listed, so it ends in false, unlike a missing
    // code.
    if (!values || values->data.size() < 2 || !values->data[1].is_list()) continue;
    for (const Value& v : values->data[1].items) {
      if (v.text == "\\*" || iequals_ascii(v.text, flag)) return true;
    }
  }
  return !listed;
}

std::optional<std::uint32_t> appended_uid(const Response& tagged) {
  if (!starts_with_ascii_ci(tagged.code, "APPENDUID")) return std::nullopt;
  auto values = code_values(tagged.code);
  // Name, validity and uid: "APPENDUID 38505 3955" gives 3955.
  if (!values || values->data.size() != 3) return std::nullopt;
  return values->data[2].number();
}

std::optional<std::string> thread_search_key(const std::vector<std::string>& ids) {
  std::vector<std::string> keys;
  for (const std::string& id : ids) {
    Result<std::string> quoted = quote_string("<" + id + ">");
    if (!quoted.ok()) continue;
    for (const char* header : {"Message-ID", "In-Reply-To", "References"}) {
      keys.push_back(std::string("HEADER ") + header + " " + *quoted);
    }
  }
  if (keys.empty()) return std::nullopt;
  std::string out;
  // OR takes exactly two keys, so n keys need n - 1 of them in front: one id gives OR k1 OR k2 k3.
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) out += "OR " + keys[i] + " ";
  return out + keys.back();
}

}  // namespace vb::imap
