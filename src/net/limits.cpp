/*
 * Computes the limits and error texts that network exchanges share, from nothing but the arguments
 * and the constants in limits.h. The deadline builds on the allowance, and keeps that length
 * beside the end time so an error can quote it.
 */
#include "net/limits.h"

#include <algorithm>

#include "common/text.h"

namespace vb::net {

Result<std::chrono::seconds, std::string> parse_timeout_setting(
    const std::optional<std::string>& value) {
  if (!value) return kDefaultTimeout;
  std::optional<std::uint32_t> n = parse_u32(*value);
  // The missing value is tested first, so *n is read only after a successful parse.
  if (!n || *n == 0 || *n > kMaxTimeout.count()) {
    return Err(std::string(kTimeoutVariable) + " must be a whole number of seconds from 1 to " +
               std::to_string(kMaxTimeout.count()) + ", got " + quoted_form(*value));
  }
  return std::chrono::seconds(*n);
}

std::chrono::seconds connect_limit(std::chrono::seconds idle) {
  return std::min(kConnectCap, idle);
}

std::chrono::seconds transfer_allowance(std::chrono::seconds idle, std::uint64_t bytes) {
  // Rounds up without adding to bytes, which could overflow: 16385 bytes give 1 + 1 = 2 s.
  std::uint64_t for_bytes =
      bytes / kTransferBytesPerSecond + (bytes % kTransferBytesPerSecond != 0 ? 1 : 0);
  return 2 * idle + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(for_bytes));
}

Deadline transfer_deadline(std::chrono::seconds idle, std::uint64_t bytes,
                           Clock::time_point start) {
  std::chrono::seconds allowed = transfer_allowance(idle, bytes);
  return Deadline{start + allowed, allowed};
}

std::string no_answer_text(std::chrono::seconds limit) {
  return "no answer from the server within " + std::to_string(limit.count()) + " s";
}

std::string overrun_text(std::chrono::seconds allowed) {
  return "not finished within the " + std::to_string(allowed.count()) +
         " s allowed for this message";
}

}  // namespace vb::net
