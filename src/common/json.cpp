#include "common/json.h"

#include <charconv>
#include <cstdint>

#include "common/text.h"

namespace vb {
namespace {

// Appends `s` as a JSON string the way nlohmann's serializer writes it
// (\" \\ \b \f \n \r \t, other control characters as \u00xx in lower case,
// the rest as raw UTF-8), copying runs that need no escape at once. A
// string that is not well-formed UTF-8 is left to nlohmann, whose
// replacement of the bad bytes with U+FFFD it then keeps.
void write_string(const std::string& s, std::string& out) {
  const std::size_t start = out.size();
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t ignored = 0;
      const std::size_t n = utf8_decode_at(s, i, ignored);
      if (n == 0) {
        out.resize(start);
        out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
      }
      i += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s, run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    run = ++i;
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

void write_indent(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

// Writes `value` as nlohmann's dump(indent, ' ', false, replace) does:
// compact when indent is negative, else indent spaces per level, "{}" and
// "[]" for empty containers, ": " after keys.
void write_value(const Json& value, std::string& out, int indent, int depth) {
  switch (value.type()) {
    case Json::value_t::object: {
      const auto& members = value.get_ref<const Json::object_t&>();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) write_indent(out, indent, depth + 1);
        write_string(key, out);
        out += indent >= 0 ? ": " : ":";
        write_value(member, out, indent, depth + 1);
      }
      if (indent >= 0) write_indent(out, indent, depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      const auto& items = value.get_ref<const Json::array_t&>();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const Json& item : items) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) write_indent(out, indent, depth + 1);
        write_value(item, out, indent, depth + 1);
      }
      if (indent >= 0) write_indent(out, indent, depth);
      out += ']';
      return;
    }
    case Json::value_t::string:
      write_string(value.get_ref<const std::string&>(), out);
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      char digits[24];
      const auto end = value.type() == Json::value_t::number_integer
                           ? std::to_chars(digits, digits + sizeof digits,
                                           value.get<std::int64_t>())
                           : std::to_chars(digits, digits + sizeof digits,
                                           value.get<std::uint64_t>());
      out.append(digits, end.ptr);
      return;
    }
    default:  // floats and the rest: nlohmann's own form
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

std::string render(const Json& value, int indent) {
  std::string out;
  write_value(value, out, indent, 0);
  return out;
}

}  // namespace

std::string render_pretty(const Json& value) { return render(value, 2); }

std::string render_compact(const Json& value) { return render(value, -1); }

void append_compact(const Json& value, std::string& out) { write_value(value, out, -1, 0); }

}  // namespace vb
