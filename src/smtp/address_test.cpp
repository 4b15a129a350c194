/*
 * Checks parse_mailbox with two tables: inputs that must parse, with the exact name and address
 * expected, and inputs that must fail, with a part of the cause. Matching only a part leaves the
 * rest of the message free to change.
 */
#include "smtp/address.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

TEST(ParseMailbox, AcceptsTheFormsUsersWrite) {
  struct Case {
    std::string input, name, address;
  };
  std::vector<Case> cases = {
      {"a@b.c", "", "a@b.c"},
      {"  a@b.c ", "", "a@b.c"},
      {"Ann Lee <ann@x.org>", "Ann Lee", "ann@x.org"},
      {"<ann@x.org>", "", "ann@x.org"},
      {"\"Doe, Jane\" <jane@x.org>", "Doe, Jane", "jane@x.org"},
      {"\"Say \\\"hi\\\" \\\\ me\" <s@x.org>", "Say \"hi\" \\ me", "s@x.org"},
      {"\"a <fake@evil>\" <real@x.org>", "a <fake@evil>", "real@x.org"},
      {"J\xc3\xb6rg <j@b\xc3\xbcro.de>", "J\xc3\xb6rg", "j@b\xc3\xbcro.de"},
      {"\"quoted local\"@x.org", "", "\"quoted local\"@x.org"},
  };
  for (const auto& c : cases) {
    auto m = parse_mailbox(c.input);
    // The streamed m.error() is evaluated only when the assertion fails, so it is not called on a
    // good result.
    ASSERT_TRUE(m.ok()) << c.input << ": " << m.error();
    EXPECT_EQ(m->name, c.name) << c.input;
    EXPECT_EQ(m->address, c.address) << c.input;
  }
}

TEST(ParseMailbox, RefusesMalformedAddressesWithACause) {
  struct Case {
    std::string input, cause_part;
  };
  std::vector<Case> cases = {
      {"", "empty address"},
      {"a@", "missing domain"},
      {"@b.c", "missing local part"},
      {"plain", "missing @"},
      {"a@b@c", "invalid local part"},
      {"a@b.c; d@e.f", "invalid"},
      {"a b@c.d", "invalid local part"},
      {"Name <a@b.c", "invalid"},
      {"Name a@b.c>", "unmatched >"},
      {"\"unterminated <a@b.c>", "unmatched >"},
      {"Doe, Jane <j@x.org>", "display name needs quotes"},
      {"<a@b.c> trailing", "invalid"},
      {"Eve <e@x.org>\r\nBcc: victim@y.org", "line break"},
      {"e@x.org\n", "line break"},
      {std::string("e@x.org\0", 8), "control character"},
  };
  for (const auto& c : cases) {
    auto m = parse_mailbox(c.input);
    ASSERT_FALSE(m.ok()) << c.input;
    EXPECT_NE(m.error().find(c.cause_part), std::string::npos) << c.input << " -> " << m.error();
  }
}

}  // namespace
}  // namespace vb
