// Decoding helpers for message reading: header text (encoded words), body
// bytes in a declared charset, and message ids. All results are valid
// UTF-8. Pure functions; thread-safe once GMime is initialised.
#pragma once

#include <gmime/gmime.h>

#include <cstddef>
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

// The most bytes of one header value whose encoded words are decoded. The
// MIME library's lenient decoder takes time that grows with the square of
// the length of a value full of unclosed "=?" (a second for 64 KiB), so a
// longer value is decoded this far and the rest kept as it is.
inline constexpr std::size_t kMaxDecodedHeaderBytes = 4096;

// How many leading bytes of `value` decode_encoded_words decodes: all of a
// value up to kMaxDecodedHeaderBytes; of a longer one, up to its last white
// space within that limit (so no encoded word is split), else the limit
// moved back to the start of a UTF-8 sequence.
std::size_t decoded_prefix_size(std::string_view value);

// The encoded words of an unfolded header value decoded as the MIME library
// decodes them (leniently: also inside words) after `repair` has joined the
// runs it would split, up to decoded_prefix_size(value); the rest appended
// as it is. Valid UTF-8.
std::string decode_encoded_words(std::string_view value,
                                 std::string (*repair)(std::string_view));

// A raw (possibly folded, possibly encoded) header value as UTF-8 text,
// unfolded and with encoded words decoded (see decode_encoded_words); not
// trimmed.
std::string decode_header_text(std::string_view raw);

// The addresses of an unfolded header value (owned; null when none parse):
// display names decoded leniently up to kMaxDecodedHeaderBytes of value,
// strictly (only whole words between white space, in linear time) beyond.
InternetAddressList* parse_address_list(std::string_view value);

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
