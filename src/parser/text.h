// The text conversions: HTML to readable text (two flavours), tidying of a
// plain-text body, HTML escaping, and the HTML fragment of a signature.
// Pure functions over UTF-8 text; no I/O, no state.
#pragma once

#include <string>
#include <string_view>

namespace vb {

// An HTML document as plain text, one line per block element.
std::string html_to_text(std::string_view html);

// An HTML body part as text, the way a MIME parser renders HTML as text:
// only br and closing p break lines; character references decoded.
std::string html_body_text(std::string_view html);

// A plain-text body in its displayed form: no CR, trailing blanks cut,
// blank-line runs collapsed, the whole trimmed.
std::string tidy_text(std::string_view text);

std::string escape_html(std::string_view text);

// The HTML fragment appended after an outgoing body for a signature whose
// trimmed form is not empty.
std::string signature_fragment(std::string_view signature);

}  // namespace vb
