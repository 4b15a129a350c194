// Time limits of network exchanges: the inactivity limit (how long the
// program waits for the network without progress, set once at start-up),
// the shorter limit of a TCP connect, and the overall deadline of a message
// transfer, which grows with the message size so a slow but steady link
// still finishes while a trickling server cannot stretch it without end.
// Also the texts of the errors these limits produce. Pure values; no I/O.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"

namespace vb::net {

using Clock = std::chrono::steady_clock;

// The environment variable that sets the inactivity limit, in seconds.
inline constexpr const char* kTimeoutVariable = "VORNEL_TIMEOUT_SECONDS";
inline constexpr std::chrono::seconds kDefaultTimeout{60};
// The largest accepted setting: one day (keeps every sum of limits far from
// the clock's range).
inline constexpr std::chrono::seconds kMaxTimeout{86400};
// A TCP connect, for all addresses of a name together, waits at most this
// long even when the inactivity limit is longer.
inline constexpr std::chrono::seconds kConnectCap{15};
// The slowest steady rate a message transfer is allowed: one second per
// this many bytes, on top of twice the inactivity limit.
inline constexpr std::uint64_t kTransferBytesPerSecond = 16 * 1024;

// The inactivity limit from the variable's value: unset gives the default;
// anything but a whole number of seconds from 1 to 86400 is an error that
// names the variable and quotes the value.
Result<std::chrono::seconds, std::string> parse_timeout_setting(
    const std::optional<std::string>& value);

// min(kConnectCap, idle).
std::chrono::seconds connect_limit(std::chrono::seconds idle);

// An end that a whole exchange must meet, and how long it allowed.
struct Deadline {
  Clock::time_point at;
  std::chrono::seconds allowed{0};
};

// The time allowed to transfer a message of `bytes` (connect to final
// reply): twice the inactivity limit plus one second per
// kTransferBytesPerSecond bytes, rounded up.
std::chrono::seconds transfer_allowance(std::chrono::seconds idle, std::uint64_t bytes);

// transfer_allowance counted from `start`.
Deadline transfer_deadline(std::chrono::seconds idle, std::uint64_t bytes, Clock::time_point start);

// "no answer from the server within {N} s".
std::string no_answer_text(std::chrono::seconds limit);

// "not finished within the {N} s allowed for this message".
std::string overrun_text(std::chrono::seconds allowed);

}  // namespace vb::net
