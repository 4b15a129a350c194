// Repair of RFC 2047 encoded-word runs before GMime decodes them: GMime drops
// every word after a padded base64 word when adjacent words share a charset,
// so such runs are joined into one word first. Pure; no state.
#pragma once

#include <string>
#include <string_view>

namespace vb {

// Joins each run of adjacent base64 encoded-words with the same charset
// (separated only by white space) into one encoded-word carrying the
// concatenated bytes. Everything else is copied unchanged.
std::string merge_split_encoded_words(std::string_view value);

}  // namespace vb
