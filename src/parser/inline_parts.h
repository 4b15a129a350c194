// The text of an HTML body whose "cid:" references are shown as data: URIs
// of the parts they name. The URIs are expanded only as far as the text is
// wanted, so a body naming a large part many times costs no more than the
// characters asked for. Pure over strings; no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

// A part an HTML body may reference as "cid:{id}".
struct InlinePart {
  std::string id;          // Content-ID without angle brackets; not empty
  std::string media_type;  // "type/subtype", valid UTF-8
  std::string bytes;       // the decoded contents
};

// The first `limit` characters (Unicode scalar values) of html_to_text of
// `html` once every "cid:{id}" in it is replaced, part after part in the
// given order, by "data:{media_type};base64,{base64 of bytes}". `html` is
// valid UTF-8.
std::string html_text_with_inline_parts(std::string_view html,
                                        const std::vector<InlinePart>& parts, std::size_t limit);

}  // namespace vb
