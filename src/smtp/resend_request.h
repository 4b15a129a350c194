// The Resend API exchange without the network: the endpoint from the
// environment, the JSON request body, and the reading of a response.
// Pure functions apart from reading attachment files; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "smtp/message.h"

namespace vb {

inline constexpr const char* kResendDefaultBase = "https://api.resend.com";
inline constexpr const char* kResendBaseEnv = "VORNEL_RESEND_BASE_URL";

struct HttpsEndpoint {
  std::string host;
  std::uint16_t port = 443;
  std::string path;  // the base path, without a trailing slash ("" for the root)
};

// Parses "https://host[:port][/path]". Anything but https is refused with a
// config error, so the API key never travels in the clear.
Result<HttpsEndpoint> parse_https_base(std::string_view url);

// The endpoint from VORNEL_RESEND_BASE_URL, or the service's public one.
Result<HttpsEndpoint> resend_endpoint();

// The JSON body; reads every attachment (kind io when one cannot be read).
Result<std::string> resend_request_body(const OutgoingMessage& message);

// The cause for a refused request: "{code} {reason}: {body}", the body
// decoded by `charset` (UTF-8 when empty; an unreadable body counts as "").
std::string resend_failure_cause(unsigned status, std::string_view reason, std::string_view body,
                                 std::string_view charset);

// The charset parameter of a Content-Type value, or "".
std::string content_type_charset(std::string_view content_type);

// The id of a successful response; kind http when the body does not decode.
Result<std::string> parse_resend_response(std::string_view body);

}  // namespace vb
