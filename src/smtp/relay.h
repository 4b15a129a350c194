// send_smtp: delivers one OutgoingMessage through the account's SMTP server
// on a connection opened for this message and closed afterwards. Implicit
// TLS, STARTTLS (required: never continues in plain text) or plain (only to
// a server on this computer, since the password would travel in the clear);
// AUTH PLAIN or LOGIN. Every read and write waits at most the inactivity
// limit, and the whole conversation meets a deadline that grows with the
// message size. Each call owns its connection; calls are independent.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/progress.h"
#include "common/secret.h"
#include "net/limits.h"
#include "smtp/message.h"
#include "store/store.h"

namespace vb {

enum class SmtpSecurity { ImplicitTls, StartTls, None };

struct SmtpSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  Secret password;
  SmtpSecurity security = SmtpSecurity::StartTls;
  std::chrono::seconds timeout = net::kDefaultTimeout;  // the inactivity limit
};

// "ssl" is implicit TLS, "none" is plain, anything else (absent included)
// is STARTTLS.
SmtpSecurity smtp_security_from(const std::optional<std::string>& value);

// Settings for an account whose host and port are present; `timeout` is the
// run's inactivity limit.
SmtpSettings smtp_settings_for(const Account& account, Secret password,
                               std::chrono::seconds timeout);

struct SmtpDelivery {
  std::optional<std::string> reply;  // first text line of the final reply
  std::string message;               // the formatted bytes that were sent
};

// Errors: kind smtp with "relay: ..." or "starttls relay: ..." (TLS set-up),
// the build_mime messages (kind io for an unreadable attachment), or
// "send: {cause}" for anything during the conversation; a limit that runs
// out gives "send: {step}: no answer from the server within {N} s" or
// "send: {step}: not finished within the {N} s allowed for this message".
// The attachments are encoded while the message is sent; one that cannot be
// read stops the send before the message is complete, so the server never
// takes a part of it.
// `progress`, when set, hears the bytes of the message data sent so far and
// their total.
boost::asio::awaitable<Result<SmtpDelivery>> send_smtp(SmtpSettings settings,
                                                       OutgoingMessage message,
                                                       UnitProgress progress = {});

}  // namespace vb
