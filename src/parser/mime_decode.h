// Decoding helpers for message reading: header text (encoded words), body
// bytes in a declared charset, and message ids. All results are valid
// UTF-8. Pure functions; thread-safe once GMime is initialised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

// Joins each run of adjacent base64 encoded words of one charset into a
// single encoded word when a word in it carries "=" padding; the MIME
// library loses every word after a padded one when it joins them itself.
// Anything else is returned unchanged.
std::string merge_padded_b_words(std::string_view raw);

// A raw (possibly folded, possibly encoded) header value as UTF-8 text,
// unfolded and with encoded words decoded; not trimmed.
std::string decode_header_text(std::string_view raw);

// The header value unfolded and with padded encoded words merged, ready for
// the MIME library's structured parsers (addresses, dates).
std::string unfold_header(std::string_view raw);

// Body bytes in `charset` (null when none was declared) as UTF-8. Bytes that
// are invalid in the charset become U+FFFD; an unknown charset is read as
// UTF-8. iso-8859-1 is read as its superset windows-1252, as browsers do.
std::string bytes_to_utf8(std::string_view bytes, const char* charset);

// The id of a Message-ID, In-Reply-To or References value, without angle
// brackets: the last bracketed id, or without brackets the last word that
// holds an "@" (or the only word). nullopt when there is none.
std::optional<std::string> last_message_id(std::string_view value);

// Every id of such a value, in order, by the same rules; empty ids dropped.
std::vector<std::string> message_ids(std::string_view value);

}  // namespace vb
