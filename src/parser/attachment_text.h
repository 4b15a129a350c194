// The text of an attachment that has some: which types count as text, and
// the readable UTF-8 text of such a part's decoded bytes. Pure functions;
// thread-safe once GMime is initialised (the charset tables are its).
#pragma once

#include <string>
#include <string_view>

namespace vb {

enum class TextKind {
  None,     // no text to read (images, PDFs, archives, ...)
  Plain,    // text/* other than HTML, JSON, XML
  Html,     // text/html
  Message,  // an attached message: its text is what reading it shows
};

// By lower-case type and subtype: text/*, application/json, application/xml
// and the "+json" and "+xml" types are text; message/rfc822 and
// message/global are messages.
TextKind text_kind(std::string_view type, std::string_view subtype);

// A Plain or Html part's decoded bytes as text: converted to UTF-8 from
// `charset` (nullptr when none was declared) as a message body is, CR LF
// line ends made LF; HTML as readable text, one line per block.
std::string attachment_text(std::string_view bytes, TextKind kind, const char* charset);

}  // namespace vb
