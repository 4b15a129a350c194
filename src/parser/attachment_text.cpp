/*
 * Sorts MIME types by how their text can be read, and turns a part's decoded bytes into UTF-8 text
 * according to that kind.
 */
#include "parser/attachment_text.h"

#include "common/text.h"
#include "parser/mime_decode.h"
#include "parser/text.h"

namespace vb {
TextKind text_kind(std::string_view type, std::string_view subtype) {
  if (type == "text") return subtype == "html" ? TextKind::Html : TextKind::Plain;
  if (type == "message") {
    return subtype == "rfc822" || subtype == "global" ? TextKind::Message : TextKind::None;
  }
  if (type == "application" && (subtype == "json" || subtype == "xml" ||
                                subtype.ends_with("+json") || subtype.ends_with("+xml"))) {
    return TextKind::Plain;
  }
  return TextKind::None;
}

std::string attachment_text(std::string_view bytes, TextKind kind, const char* charset) {
  // Conversion comes first: in UTF-16, for example, CR and LF are not adjacent bytes until then.
  const std::string text = bytes_to_utf8(bytes, charset);
  if (kind == TextKind::Html) return html_to_text(text);
  // A CR without an LF stays.
  return replace_all(text, "\r\n", "\n");
}

}  // namespace vb
