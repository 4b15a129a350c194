// send_resend: delivers one OutgoingMessage through the Resend e-mail API
// with one HTTPS request on a connection made for it, every step within the
// inactivity limit and the whole exchange within a deadline that grows with
// the request's size. Each call is independent; nothing is kept between
// calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "common/error.h"
#include "common/secret.h"
#include "smtp/message.h"

namespace vb {

// The id the service gives the message. Errors: kind io (an attachment
// cannot be read), config (a bad VORNEL_RESEND_BASE_URL), http (no
// response, or a success body that does not decode), config (a key holding
// a control character, refused before connecting), resend ("{code}
// {reason}: {body}" for a refused request).
// `timeout` is the run's inactivity limit; a limit that runs out gives kind
// http with "{step}: no answer from the server within {N} s" or "{step}: not
// finished within the {N} s allowed for this message".
boost::asio::awaitable<Result<std::string>> send_resend(Secret api_key, OutgoingMessage message,
                                                        std::chrono::seconds timeout);

}  // namespace vb
