// send_resend: delivers one OutgoingMessage through the Resend e-mail API
// with one HTTPS request on a connection made for it. Each call is
// independent; nothing is kept between calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "common/error.h"
#include "common/secret.h"
#include "smtp/message.h"

namespace vb {

// The id the service gives the message. Errors: kind io (an attachment
// cannot be read), config (a bad VORNEL_RESEND_BASE_URL), http (no
// response, or a success body that does not decode), resend ("{code}
// {reason}: {body}" for a refused request).
boost::asio::awaitable<Result<std::string>> send_resend(Secret api_key, OutgoingMessage message);

}  // namespace vb
