// forward against Dovecot and the SMTP test server (and the Resend
// stand-in): the original travels whole inside message/rfc822.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "actions/conversation.h"
#include "common/text.h"
#include "conversation_test_support.h"
#include "smtp/protocol.h"

namespace vb::test {
namespace {

using Texts = std::vector<std::string>;

// Tests for one flag whatever others are set; the spelling must match exactly.
bool has_flag(const Texts& flags, const std::string& flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// A message with a base64 attachment, as it arrives over IMAP (CRLF).
std::string original_with_attachment() {
  // Pure ASCII with short lines, so it can be carried as 7bit without encoding. The last line also
  // ends in CRLF, which the byte comparison of the forwarded copy relies on.
  return "From: Ann <ann@x.org>\r\n"
         "To: me@example.org\r\n"
         "Subject: Report Q3\r\n"
         "Message-ID: <report@x.org>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
         "\r\n"
         "--b1\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "Numbers attached.\r\n"
         "--b1\r\n"
         "Content-Type: application/pdf; name=\"q3.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"q3.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n"
         "JVBERi0xLjQKJcfsj6IK\r\n"
         "--b1--\r\n";
}

ForwardRequest forward_of(const SendingAccount& account, std::uint32_t uid) {
  ForwardRequest r;
  r.account = account.email();
  r.uid = uid;
  // Two recipients in one entry, so each user of this helper also covers splitting at the comma.
  // Neither text nor html is set; tests that want a note add it.
  r.to = {"bob@x.org, Cy <cy@x.org>"};
  return r;
}

TEST(ForwardOnServer, KeepsTheOriginalWholeAndMarksIt) {
  SendingAccount account;
  const std::string original = original_with_attachment();
  const std::uint32_t uid = account.deliver_raw("INBOX", original);
  ForwardRequest r = forward_of(account, uid);
  r.html = "<p>FYI</p>";
  OpResult result = run_op(forward_email(account.context(), r));
  ASSERT_TRUE(result.ok()) << result.error();
  const Json& j = result.value();
  EXPECT_EQ(j["subject"], "Fwd: Report Q3");
  EXPECT_EQ(j["to"], Json::array({"bob@x.org", "Cy <cy@x.org>"}));
  EXPECT_EQ(j["markedForwarded"], true);
  EXPECT_EQ(j["forwarded"]["uid"], uid);

  auto mails = account.received();
  ASSERT_EQ(mails.size(), 1u);
  const std::string& bytes = mails[0].bytes;
  // The SMTP envelope takes bare addresses, while the result above keeps the display name.
  EXPECT_EQ(mails[0].rcpt_tos, (Texts{"bob@x.org", "cy@x.org"}));
  // A forward starts a new conversation, so it must not refer to the original as a reply would.
  EXPECT_EQ(header_value(bytes, "In-Reply-To"), "");
  EXPECT_EQ(html_body(bytes), "<p>FYI</p><p></p><p><b>Sig</b></p>");
  // The original's bytes, as the server handed them out, between the
  // part's header block and the closing boundary.
  std::size_t part = bytes.find("Content-Type: message/rfc822");
  ASSERT_NE(part, std::string::npos);
  // Encoding the attached message, for example as base64, would change its bytes; mail standards
  // do not allow that for message/rfc822.
  EXPECT_NE(bytes.find("Content-Transfer-Encoding: 7bit", part), std::string::npos);
  // The first blank line after the part's start ends its own headers; the 4 skips those two line
  // ends, and the original begins there.
  std::size_t start = bytes.find("\r\n\r\n", part) + 4;
  EXPECT_EQ(bytes.substr(start, original.size()), original);
  // This line end belongs to the boundary. The original's own final CRLF was already compared
  // above, so neither has swallowed the other.
  EXPECT_EQ(bytes.substr(start + original.size(), 4), "\r\n--");

  EXPECT_TRUE(has_flag(account.flags("INBOX", uid), "$Forwarded"));
  // The original is fetched in order to be forwarded, but that must not mark it as read.
  EXPECT_FALSE(has_flag(account.flags("INBOX", uid), "\\Seen"));
  auto sent = account.uids("Sent");
  ASSERT_EQ(sent.size(), 1u);
  // The copy in Sent is the very message the SMTP server got, apart from line ends: message()
  // returns LF, the wire uses CRLF.
  EXPECT_EQ(account.message("Sent", sent[0]), replace_all(bytes, "\r\n", "\n"));
  // The reply_uid column holds the UID of the forwarded message. "NULL" stands for no cc, and "1"
  // records that the Sent copy was stored.
  EXPECT_EQ(account.sent_log(), (std::vector<Texts>{{"forward", std::to_string(uid),
                                                      "Fwd: Report Q3", "bob@x.org, Cy <cy@x.org>",
                                                      "NULL", "1"}}));
}

TEST(ForwardOnServer, DryRunAndRefusalsChangeNothing) {
  SendingAccount account;
  // The subject already starts with "Fwd:", and the dry run must show it without a second prefix.
  const std::uint32_t uid = account.deliver("INBOX", "Fwd: already");
  ForwardRequest dry = forward_of(account, uid);
  dry.dry_run = true;
  OpResult shown = run_op(forward_email(account.context(), dry));
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ(shown.value()["dryRun"], true);
  EXPECT_EQ(shown.value()["subject"], "Fwd: already");
  EXPECT_EQ(shown.value()["text"], "");
  EXPECT_EQ(shown.value()["forwarded"]["messageId"], "Fwd: already@example.org");

  struct Case {
    const char* name;
    ForwardRequest request;
    std::string error;
  };
  ForwardRequest nobody = forward_of(account, uid);
  // Not an empty list, but one whose only entry leaves no address once split and trimmed.
  nobody.to = {" , "};
  ForwardRequest bad = forward_of(account, uid);
  // The recipients in `to` are valid here, so the error shows that cc is checked as well.
  bad.cc = {"not-an-address"};
  // The mailbox holds one message, so the request is well formed and fails only when the original
  // is fetched.
  ForwardRequest missing = forward_of(account, 999);
  std::vector<Case> cases = {
      {"no recipients", nobody, "no recipients \u2014 `to` is required"},
      {"bad address", bad, "not-an-address is not an e-mail address"},
      {"no such uid", missing, "imap: no body for UID 999"},
  };
  for (const auto& c : cases) {
    OpResult r = run_op(forward_email(account.context(), c.request));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // Checked once, after the dry run and all refusals: nothing was sent, logged or marked.
  EXPECT_TRUE(account.received().empty());
  EXPECT_TRUE(account.sent_log().empty());
  EXPECT_FALSE(has_flag(account.flags("INBOX", uid), "$Forwarded"));
}

TEST(ForwardOnServer, ResendAttachesTheOriginalAsRfc822) {
  ResendServer resend("ok", "re_key");
  // Has to be set before the operation runs. It is removed right after it, ahead of the first
  // ASSERT, so a failing test cannot leave it behind for later ones.
  setenv("VORNEL_RESEND_BASE_URL", resend.base_url().c_str(), 1);
  SendingAccount account;
  // The same key the Resend server was started with.
  account.use_resend("re_key");
  const std::string original = original_with_attachment();
  const std::uint32_t uid = account.deliver_raw("INBOX", original);
  ForwardRequest r = forward_of(account, uid);
  r.text = "FYI";
  OpResult result = run_op(forward_email(account.context(), r));
  unsetenv("VORNEL_RESEND_BASE_URL");
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(resend.requests().size(), 1u);
  Json body = Json::parse(resend.requests()[0].body);
  // The whole original is sent as base64 within the JSON, named after its subject without "Fwd:"
  // and with ".eml" added.
  EXPECT_EQ(body["attachments"],
            Json::array({{{"content", base64_encode(original)},
                          {"content_type", "message/rfc822"},
                          {"filename", "Report Q3.eml"}}}));
  // Compares the complete set of headers, so a reply header such as In-Reply-To would fail here
  // too.
  EXPECT_EQ(body["headers"],
            (Json{{"Message-ID", "<" + result.value()["internetMessageId"].get<std::string>() + ">"}}));
  // Marking the original and logging the send work as they do over SMTP.
  EXPECT_TRUE(has_flag(account.flags("INBOX", uid), "$Forwarded"));
  EXPECT_EQ(account.sent_log()[0][0], "forward");
}

}  // namespace
}  // namespace vb::test
