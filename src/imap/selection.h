// What a session knows of the mailbox it has selected, kept up to date from
// the commands it sends and the answers they bring: SELECT and EXAMINE open
// a mailbox, CLOSE and UNSELECT leave it, and every other command's untagged
// EXISTS and EXPUNGE responses move the message count. The session uses it
// to skip a SELECT of the mailbox it already has open. Pure; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/protocol.h"

namespace vb::imap {

struct Selection {
  std::string mailbox;     // the mailbox argument exactly as sent (quoted)
  bool read_only = false;  // opened with EXAMINE, or the server said READ-ONLY
  std::uint32_t exists = 0;
  std::uint32_t uid_validity = 0;  // 0 when the server did not say
  // 0 when unknown: the server did not say, or messages arrived since.
  std::uint32_t uid_next = 0;
};

// How a command (the line after its tag) bears on the selected mailbox.
struct SelectionEffect {
  enum class Kind { Keep, Open, Close };
  Kind kind = Kind::Keep;
  bool read_only = false;  // Open: EXAMINE
  std::string mailbox;     // Open: the argument after the verb
};

SelectionEffect selection_effect(std::string_view command);

// The selection after a command with `effect` was answered OK with these
// responses. Nothing when no mailbox is selected, or when the server named a
// UIDVALIDITY other than the remembered one (the uids were renumbered, so
// what the session knew no longer holds).
std::optional<Selection> selection_after(std::optional<Selection> before,
                                         const SelectionEffect& effect,
                                         const std::vector<Response>& untagged,
                                         const Response& tagged);

}  // namespace vb::imap
