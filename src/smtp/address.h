// Parsing of one mailbox as a user writes it: a bare address, or a display
// name (plain or double-quoted) followed by an address in angle brackets.
// Pure functions; no I/O, no state.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vb {

struct Mailbox {
  std::string name;     // display name, unquoted; "" when none
  std::string address;  // local-part@domain, as written
};

// The mailbox, or a plain cause such as "missing domain in \"a@\"".
// Text holding CR, LF or another control character is refused outright, so
// that no parsed value can carry a line break into a header or command.
Result<Mailbox, std::string> parse_mailbox(std::string_view text);

}  // namespace vb
