// Reading one fetched message: the raw RFC 5322 bytes become the JSON object
// of a read (headers, chosen body text, attachment list). Pure over bytes: no
// sockets, no state kept between calls; safe to call from any thread once
// GMime is initialised (the function calls ensure_gmime() itself).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace vb {

// The object with the keys subject, from, to, cc, date, messageId,
// inReplyTo, references, text, truncated and attachments; the caller adds
// account, folder and uid. `text` holds at most `max_chars` Unicode scalar
// values. Fails with a parse error when the bytes hold no message.
Result<Json> read_message_json(std::string_view raw, std::uint32_t max_chars);

}  // namespace vb
