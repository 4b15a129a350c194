/*
 * Builds message ids from random bytes and a From text, and checks or brackets ids for headers.
 * new_message_id draws 16 bytes and passes them to format_message_id, which appends the domain
 * that message_id_domain finds through parse_mailbox. A From that cannot be parsed still gives an
 * id, and no state is kept between calls.
 */
#include "smtp/message_id.h"

#include <openssl/rand.h>

#include <random>

#include "common/text.h"
#include "smtp/address.h"

namespace vb {

namespace {

// Upper case is refused, so the domain must be lower-cased before this check.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_host_name(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  if (host.find("..") != std::string_view::npos) return false;
  for (char c : host) {
    if (!is_host_char(c)) return false;
  }
  return true;
}

}  // namespace

std::string message_id_domain(std::string_view from) {
  auto mailbox = parse_mailbox(from);
  if (!mailbox) return kFallbackIdDomain;
  const std::string& address = mailbox->address;
  // The last "@" splits the address, so an earlier one never ends up in the domain.
  std::size_t at = address.rfind('@');
  if (at == std::string::npos) return kFallbackIdDomain;
  std::string domain = to_lower_ascii(address.substr(at + 1));
  return is_host_name(domain) ? domain : std::string(kFallbackIdDomain);
}

std::string format_message_id(const std::array<std::uint8_t, 16>& random, std::string_view from) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32 + 1 + from.size());
  for (std::uint8_t b : random) {
    // High four bits first, leading zero kept: 0x0A gives "0a", so 16 bytes always make 32 digits.
    id += kHex[b >> 4];
    id += kHex[b & 0x0F];
  }
  return id + "@" + message_id_domain(from);
}

bool is_header_safe_id(std::string_view id) {
  if (id.empty() || id.size() > 250) return false;
  for (char c : id) {
    // Bytes from 0x80 up fail either way: negative where char is signed, above 0x7F where it is
    // not.
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>') return false;
  }
  return true;
}

std::string bracketed_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ' ';
    out += "<" + id + ">";
  }
  return out;
}

std::string new_message_id(std::string_view from) {
  std::array<std::uint8_t, 16> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    // The system source failed (it practically never does): the standard
    // library's device still gives ids that do not repeat.
    std::random_device device;
    for (auto& b : random) b = static_cast<std::uint8_t>(device());
  }
  return format_message_id(random, from);
}

}  // namespace vb
