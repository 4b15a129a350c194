/*
 * Sets up GMime behind a once_flag and builds, on first request, one parser options object that
 * all later callers share.
 */
#include "common/gmime_init.h"

#include <gmime/gmime.h>

#include <mutex>

namespace vb {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(g_mime_parser_options_get_default(), fallback);
  });
}

GMimeParserOptions* message_parser_options() {
  ensure_gmime();
  static GMimeParserOptions* const options = [] {
    // Cloned after the fallback charsets are set, so the copy carries them while the strict mode
    // stays out of the defaults.
    GMimeParserOptions* o = g_mime_parser_options_clone(g_mime_parser_options_get_default());
    g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_STRICT);
    return o;
  }();
  return options;
}

}  // namespace vb
