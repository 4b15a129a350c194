// Filing the Sent copy of a delivered message: an APPEND on the account's
// pooled session and, when the connection fails after the message bytes
// went out, a second look at the folder that finds the copy or appends it
// once more. Never files two copies; says so when it cannot tell.
#pragma once

#include <optional>
#include <string>

#include "imap/operations.h"
#include "imap/settings.h"

namespace vb {

struct SentCopy {
  bool stored = false;
  // Set when the folder could not be checked after a lost connection:
  // "Sent copy: outcome unknown: {cause}".
  std::optional<std::string> unknown;
};

// Appends `bytes` to `folder` with the flag \Seen. A refusal or a failure
// before the bytes went out is a copy not stored, and is not reported.
Task<SentCopy> save_sent_copy(ImapSettings settings, std::string folder, std::string bytes);

}  // namespace vb
