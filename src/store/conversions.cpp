#include "store/conversions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/text.h"

namespace vb {
namespace {

// Writes the digits d1d2d3... with the decimal point placed after `point`
// digits (point may be <= 0 or beyond the digits: zeros are padded).
std::string place_point(std::string_view digits, long point) {
  std::string out;
  const long n = static_cast<long>(digits.size());
  if (point <= 0) {
    out = "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else if (point >= n) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits.substr(0, static_cast<std::size_t>(point)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(point)));
  }
  return out;
}

}  // namespace

std::string real_to_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Scientific form gives the shortest round-trip digits and an exponent,
  // which are then laid out as a plain decimal.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  const long exponent = std::strtol(std::string(sci.substr(e + 1)).c_str(), nullptr, 10);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  return sign + place_point(digits, exponent + 1);
}

std::int64_t real_to_i64(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (value >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (value < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> text_to_i64(std::string_view text) { return parse_i64(text); }

std::uint16_t port_bits(std::int64_t value) {
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFFu);
}

}  // namespace vb
