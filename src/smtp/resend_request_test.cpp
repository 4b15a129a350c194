/*
 * Pins down the endpoint rules, the failure text, the exact JSON sent and the reading of the id,
 * without a network. Request bodies are compared as whole strings, so an added, missing or renamed
 * field fails a test. The expected keys stand in alphabetical order because the JSON object sorts
 * them, whatever order the code sets them in.
 */
#include "smtp/resend_request.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

TEST(ResendEndpoint, AcceptsOnlyHttpsBaseUrls) {
  struct Case {
    std::string url, host;
    std::uint16_t port;
    std::string path;
  };
  // Covers the default port, an explicit port with a bare slash that becomes an empty path, and a
  // scheme in capitals with a trailing slash after the path.
  std::vector<Case> ok = {{"https://api.resend.com", "api.resend.com", 443, ""},
                          {"https://localhost:8443/", "localhost", 8443, ""},
                          {"HTTPS://h.example/v1/", "h.example", 443, "/v1"}};
  for (const auto& c : ok) {
    auto e = parse_https_base(c.url);
    ASSERT_TRUE(e.ok()) << c.url << ": " << e.error().text();
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->port, c.port);
    EXPECT_EQ(e->path, c.path);
  }
  // Each entry breaks a single rule: scheme, missing host, port range, user information, query,
  // space, and a line break that could start a header of its own.
  for (std::string bad : {"http://api.resend.com", "ftp://x", "api.resend.com", "https://",
                          "https://h:0", "https://h:99999", "https://u:p@h", "https://h/a?b",
                          "https://h/a b", "https://h/\r\nX: y"}) {
    auto e = parse_https_base(bad);
    ASSERT_FALSE(e.ok()) << bad;
    EXPECT_EQ(e.error().kind, ErrorKind::Config);
  }
}

TEST(ResendFailure, ShowsStatusReasonAndDecodedBody) {
  EXPECT_EQ(resend_failure_cause(422, "Unprocessable Entity", R"({"message":"x"})", ""),
            R"(422 Unprocessable Entity: {"message":"x"})");
  // Byte E9 is é in ISO-8859-1 and has to come out as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(resend_failure_cause(500, "Internal Server Error", "caf\xe9", "iso-8859-1"),
            "500 Internal Server Error: caf\xc3\xa9");
  // An unknown charset loses the body but keeps the status and reason.
  EXPECT_EQ(resend_failure_cause(502, "Bad Gateway", "x", "no-such-charset"), "502 Bad Gateway: ");
  EXPECT_EQ(content_type_charset("text/plain; Charset=\"ISO-8859-1\""), "ISO-8859-1");
  EXPECT_EQ(content_type_charset("application/json"), "");
}

TEST(ResendRequest, CarriesTheThreadingHeadersInTheHeadersField) {
  OutgoingMessage m;
  m.from = "s@example.org";
  m.to = {"t@example.org"};
  m.subject = "Re: s";
  m.text = "t";
  // With no ids set, the headers field must be absent, not null or an empty object.
  EXPECT_EQ(resend_request_body(m).value(),
            R"({"from":"s@example.org","subject":"Re: s","text":"t","to":["t@example.org"]})");
  m.message_id = "new@example.org";
  m.in_reply_to = "p@x";
  // The middle id holds a space, so it has to vanish from References while its neighbours stay in
  // order.
  m.references = {"root@x", "bad id", "p@x"};
  EXPECT_EQ(resend_request_body(m).value(),
            R"({"from":"s@example.org","headers":{"In-Reply-To":"<p@x>","Message-ID":"<new@example.org>",)"
            R"("References":"<root@x> <p@x>"},"subject":"Re: s","text":"t","to":["t@example.org"]})");
}

TEST(ResendRequest, AttachesAForwardedMessageAsRfc822) {
  OutgoingMessage m;
  m.from = "s@example.org";
  m.to = {"t@example.org"};
  m.subject = "Fwd: s";
  // Set but empty, so the expected JSON still carries "text":"".
  m.text = "";
  m.forwarded = ForwardedMessage{std::make_shared<const std::string>("Subject: s\r\n\r\nx\r\n"),
                                 "s.eml"};
  // The content is the base64 form of the 17 message bytes, CR LF pairs included.
  EXPECT_EQ(resend_request_body(m).value(),
            R"({"attachments":[{"content":"U3ViamVjdDogcw0KDQp4DQo=","content_type":"message/rfc822",)"
            R"("filename":"s.eml"}],"from":"s@example.org","subject":"Fwd: s","text":"","to":["t@example.org"]})");
}

TEST(ResendResponse, NeedsAStringId) {
  EXPECT_EQ(parse_resend_response(R"({"id":"abc","object":"email"})").value(), "abc");
  // Runs through the refusals in turn: empty text, non-JSON, a non-object, an id of the wrong type
  // and a missing id.
  for (std::string bad : {"", "not json", "[]", R"({"id":5})", R"({"other":"x"})"}) {
    auto r = parse_resend_response(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind, ErrorKind::Http);
  }
}

}  // namespace
}  // namespace vb
