/*
 * Names the error kinds and builds the texts shown for errors; contexts added later stand further
 * left, so "gone" wrapped in "b" and then "a" reads "a: b: gone".
 */
#include "common/error.h"

namespace vb {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "io";
    case ErrorKind::Tls: return "tls";
    case ErrorKind::Imap: return "imap";
    case ErrorKind::Smtp: return "smtp";
    case ErrorKind::Resend: return "resend";
    case ErrorKind::Parse: return "parse";
    case ErrorKind::Config: return "config";
    case ErrorKind::Http: return "http";
    case ErrorKind::Json: return "json";
  }
  // Reached only by a value outside the enumerators.
  return "io";
}

std::string BridgeError::text() const {
  std::string out(kind_name(kind));
  out += ": ";
  out += cause;
  return out;
}

BridgeError BridgeError::with_context(std::string_view context) const {
  std::string c(context);
  c += ": ";
  c += cause;
  return {kind, std::move(c)};
}

}  // namespace vb
