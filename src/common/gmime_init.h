// One-time GMime set-up shared by every module that parses or builds MIME.
// Thread-safe; call before any other GMime function.
#pragma once

#include <gmime/gmime.h>

namespace vb {

// Initialises GMime once per process and makes its default parser options
// decode raw 8-bit header text as UTF-8, then windows-1252.
void ensure_gmime();

// The options for parsing whole messages and header blocks: the defaults
// above, with encoded words decoded only where the standard allows them
// (between white space). While parsing, the library decodes some headers
// (Subject, Message-ID, Content-Type, ...); its lenient decoding takes time
// that grows with the square of a hostile header's length, the strict one
// stays linear. The header text the bridge shows is decoded by its own
// bounded call, not taken from these values. Calls ensure_gmime().
GMimeParserOptions* message_parser_options();

}  // namespace vb
