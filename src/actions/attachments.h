// Getting attachments out of a message: save_attachment writes chosen
// attachments into a folder of the user's, read_attachment returns the text
// of a text-like one. Both fetch the message's structure, then only the
// chosen parts, never the whole message, and never set \Seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "actions/attachment_choice.h"
#include "actions/context.h"
#include "imap/operations.h"

namespace vb {

// Saves the chosen attachments into `directory`, else the folder named by
// VORNEL_DOWNLOAD_DIR, else the user's Downloads folder; the folder must
// exist. Each part is decoded into a temporary file as it arrives and named
// only once every chosen part is complete, never replacing a file.
Task<OpResult> save_attachment(BridgeContext& context, std::string account, std::string folder,
                               std::uint32_t uid, AttachmentChoice choice,
                               std::optional<std::string> directory);

// The text of one text-like attachment (text/*, JSON, XML, an attached
// message), at most `max_chars` characters; other types are an error that
// names the type and says to save the attachment instead.
Task<OpResult> read_attachment(BridgeContext& context, std::string account, std::string folder,
                               std::uint32_t uid, AttachmentChoice choice,
                               std::uint32_t max_chars);

}  // namespace vb
