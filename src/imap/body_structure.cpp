#include "imap/body_structure.h"

#include "common/text.h"

namespace vb::imap {
namespace {

Err<BridgeError> malformed(std::string_view why) {
  return Err(parse_error("malformed BODYSTRUCTURE: " + std::string(why)));
}

// A string, atom or NIL as text (NIL is empty).
std::optional<std::string> text_of(const Value& v) {
  if (v.type == Value::Type::Nil) return std::string();
  if (v.is_string_like()) return v.text;
  return std::nullopt;
}

std::optional<std::uint64_t> octets_of(const Value& v) {
  if (v.type != Value::Type::Atom || v.text.empty() || v.text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v.text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// "(name value name value ...)" or NIL; members that are not text are
// skipped, since only a few parameters are ever looked at.
Parameters parameters_of(const Value& v) {
  Parameters out;
  if (!v.is_list()) return out;
  for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) {
    auto name = text_of(v.items[i]);
    auto value = text_of(v.items[i + 1]);
    if (name && value && !name->empty()) out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

// body-fld-dsp: ("attachment" ("filename" "x.pdf")) or NIL.
void read_disposition(const Value& v, BodyPart& part) {
  if (!v.is_list() || v.items.empty()) return;
  if (auto name = text_of(v.items[0])) part.disposition = to_lower_ascii(*name);
  if (v.items.size() > 1) part.disposition_parameters = parameters_of(v.items[1]);
}

std::string child_section(const std::string& parent, std::size_t index) {
  const std::string n = std::to_string(index + 1);
  return parent.empty() ? n : parent + "." + n;
}

Result<BodyPart> parse_part(const Value& v, const std::string& section);

// A multipart's parts are numbered below its own section; the top-level
// multipart has none (""), so its parts are 1, 2, ...
Result<BodyPart> parse_multipart(const Value& v, const std::string& section) {
  BodyPart part;
  part.section = section;
  part.type = "multipart";
  std::size_t i = 0;
  for (; i < v.items.size() && v.items[i].is_list(); ++i) {
    Result<BodyPart> parsed = parse_part(v.items[i], child_section(section, i));
    if (!parsed.ok()) return parsed;
    part.parts.push_back(std::move(parsed).value());
  }
  if (i >= v.items.size()) return malformed("multipart without a subtype");
  auto subtype = text_of(v.items[i]);
  if (!subtype) return malformed("multipart subtype is not text");
  part.subtype = to_lower_ascii(*subtype);
  // Extension data: parameters, then the disposition.
  if (i + 1 < v.items.size()) part.parameters = parameters_of(v.items[i + 1]);
  if (i + 2 < v.items.size()) read_disposition(v.items[i + 2], part);
  return part;
}

Result<BodyPart> parse_single(const Value& v, const std::string& section) {
  const auto& items = v.items;
  if (items.size() < 7) return malformed("part with fewer than seven fields");
  auto type = text_of(items[0]);
  auto subtype = text_of(items[1]);
  auto encoding = text_of(items[5]);
  auto octets = octets_of(items[6]);
  if (!type || !subtype || !encoding || !octets) return malformed("part fields of the wrong kind");
  BodyPart part;
  part.section = section;
  part.type = to_lower_ascii(*type);
  part.subtype = to_lower_ascii(*subtype);
  part.parameters = parameters_of(items[2]);
  part.encoding = encoding->empty() ? "7bit" : to_lower_ascii(*encoding);
  part.octets = *octets;
  // Text parts carry a line count; attached messages an envelope, their own
  // structure and a line count. The extension data (MD5, disposition) follow.
  std::size_t extension = 7;
  if (part.type == "text") {
    extension = 8;
  } else if (part.type == "message" && items.size() >= 10 && items[7].is_list() &&
             items[8].is_list()) {
    extension = 10;
  }
  if (extension + 1 < items.size()) read_disposition(items[extension + 1], part);
  return part;
}

Result<BodyPart> parse_part(const Value& v, const std::string& section) {
  if (!v.is_list() || v.items.empty()) return malformed("body is not a list");
  if (v.items[0].is_list()) return parse_multipart(v, section);
  return parse_single(v, section);
}

void collect_attachments(const BodyPart& part, bool& plain, bool& html,
                         std::vector<const BodyPart*>& out) {
  if (part.is_multipart()) {
    for (const BodyPart& child : part.parts) collect_attachments(child, plain, html, out);
    return;
  }
  const bool inline_text = part.type == "text" && part.disposition != "attachment";
  if (inline_text && !plain && part.subtype == "plain") {
    plain = true;
    return;
  }
  if (inline_text && !html && part.subtype == "html") {
    html = true;
    return;
  }
  out.push_back(&part);
}

}  // namespace

std::optional<std::string> BodyPart::parameter(std::string_view name) const {
  for (const auto& [key, value] : parameters) {
    if (iequals_ascii(key, name)) return value;
  }
  return std::nullopt;
}

Result<BodyPart> parse_body_structure(const Value& value) {
  // A single-part message's body is section 1; a multipart message's parts
  // are 1, 2, ... with no section for the message itself.
  const bool multipart = value.is_list() && !value.items.empty() && value.items[0].is_list();
  return parse_part(value, multipart ? "" : "1");
}

std::vector<const BodyPart*> attachment_parts(const BodyPart& root) {
  std::vector<const BodyPart*> out;
  bool plain = false;
  bool html = false;
  collect_attachments(root, plain, html, out);
  return out;
}

}  // namespace vb::imap
