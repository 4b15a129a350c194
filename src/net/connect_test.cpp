#include "net/connect.h"

#include <gtest/gtest.h>

namespace vb::net {
namespace {

TEST(Loopback, OnlyThisComputersOwnAddresses) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},        {"127.1.2.3", true},      {"::1", true},
      {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},      {"192.168.1.20", false},
      {"0.0.0.0", false},         {"::", false},            {"::ffff:10.0.0.1", false},
      {"fe80::1", false},         {"2001:db8::1", false},   {"128.0.0.1", false},
  };
  // Streaming the address makes a failure name its row.
  for (const auto& c : cases) {
    EXPECT_EQ(is_loopback(boost::asio::ip::make_address(c.address)), c.loopback) << c.address;
  }
}

}  // namespace
}  // namespace vb::net
