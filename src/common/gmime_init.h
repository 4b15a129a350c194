// One-time GMime set-up shared by every module that parses or builds MIME.
// Thread-safe; call before any other GMime function.
#pragma once

namespace vb {

// Initialises GMime once per process and makes its default parser options
// decode raw 8-bit header text as UTF-8, then windows-1252.
void ensure_gmime();

}  // namespace vb
