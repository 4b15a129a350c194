// reply against Dovecot and the SMTP test server (and the Resend stand-in):
// checked on the bytes the servers received, the mailboxes and sent_log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "actions/conversation.h"
#include "common/text.h"
#include "conversation_test_support.h"
#include "parser/message.h"

namespace vb::test {
namespace {

using Texts = std::vector<std::string>;

// Matches the whole string and its case, so a flag has to be given as the mailbox reports it,
// backslash included.
bool has_flag(const Texts& flags, const std::string& flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// Builds the smallest request the tests vary: a plain text body and a uid, with the folder left at
// its default, since the callers deliver to INBOX. A test that wants an HTML reply, or no body at
// all, has to reset text first.
ReplyRequest reply_to(const SendingAccount& account, std::uint32_t uid) {
  ReplyRequest r;
  r.account = account.email();
  r.uid = uid;
  r.text = "Thanks!";
  return r;
}

// Each case delivers its own original, replies to it, and reads the mail the SMTP server got. One
// account serves every case, so the received mails pile up from case to case.
TEST(ReplyOnServer, RecipientsAndSubjectsOnTheWire) {
  struct Case {
    const char* name;
    std::string headers;  // besides Message-ID; {me} stands for the account's address
    bool all;
    // The envelope recipients in order, compared apart from the To and Cc headers because the two
    // are separate on the wire.
    Texts rcpt;
    std::string to, cc, subject;
  };
  std::vector<Case> cases = {
      {"sender only", "From: Ann <ann@x.org>\r\nTo: {me}\r\nCc: cy@x.org\r\nSubject: Lunch\r\n",
       false, {"ann@x.org"}, "Ann <ann@x.org>", "", "Re: Lunch"},
      {"reply-to wins", "From: Ann <ann@x.org>\r\nReply-To: List <list@x.org>\r\nTo: {me}\r\n"
       "Subject: RE: Lunch\r\n", false, {"list@x.org"}, "List <list@x.org>", "", "RE: Lunch"},
      {"all without own address and repeats",
       "From: Ann <ann@x.org>\r\nTo: {me}, Bob <BOB@x.org>\r\nCc: \"Me Too\" <{me}>, bob@x.org, "
       "cy@x.org\r\nSubject: Re[2]: Lunch\r\n",
       true, {"ann@x.org", "BOB@x.org", "cy@x.org"}, "Ann <ann@x.org>, Bob <BOB@x.org>",
       "cy@x.org", "Re[2]: Lunch"},
      {"groups give their members",
       "From: ann@x.org\r\nTo: Team: \"Doe, Jane\" <jane@x.org>, {me};, Nobody:;\r\n"
       "Subject: =?UTF-8?Q?Caf=C3=A9?=\r\n",
       true, {"ann@x.org", "jane@x.org"}, "ann@x.org, Doe, Jane <jane@x.org>", "",
       "Re: Caf\xc3\xa9"},
      {"own message goes to its recipients",
       "From: Me Myself <{me}>\r\nTo: bob@x.org\r\n", false, {"bob@x.org"}, "bob@x.org", "",
       "Re:"},
  };
  SendingAccount account;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string headers = replace_all(c.headers, "{me}", account.email());
    // The case number goes into the Message-ID, so the In-Reply-To check at the end of the loop
    // can match only this case's original.
    std::uint32_t uid = account.deliver_raw(
        "INBOX", headers + "Message-ID: <case" + std::to_string(i) + "@x.org>\r\n\r\nHello\r\n");
    ReplyRequest r = reply_to(account, uid);
    r.all = c.all;
    OpResult result = run_op(reply_email(account.context(), r));
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    auto mails = account.received();
    // Mails from earlier cases are still there, so case i must bring the count to i + 1. A case
    // that sent nothing or sent twice stops here, before back() is taken for its mail.
    ASSERT_EQ(mails.size(), i + 1) << c.name;
    const ReceivedMail& mail = mails.back();
    EXPECT_EQ(mail.rcpt_tos, c.rcpt) << c.name;
    // Reading the mail with the parser decodes encoded words, so the subject of the Café case is
    // compared as UTF-8 and not in its wire form.
    auto read = read_original(mail.bytes);
    ASSERT_TRUE(read.ok()) << c.name;
    EXPECT_EQ(read->subject, c.subject) << c.name;
    Texts to, cc;
    for (const auto& m : read->to) to.push_back(m.name.empty() ? m.address : m.name + " <" + m.address + ">");
    for (const auto& m : read->cc) cc.push_back(m.name.empty() ? m.address : m.name + " <" + m.address + ">");
    EXPECT_EQ(join(to, ", "), c.to) << c.name;
    EXPECT_EQ(join(cc, ", "), c.cc) << c.name;
    EXPECT_EQ(header_value(mail.bytes, "In-Reply-To"), "<case" + std::to_string(i) + "@x.org>");
  }
}

// Follows one reply to an HTML message through everything it leaves behind: the result, the bytes
// sent, the flags, the Sent copy and the log row.
TEST(ReplyOnServer, ThreadsQuotesFlagsAndRecords) {
  SendingAccount account;
  std::string references;
  // Each id brings its own leading space, so the list can follow "References:" directly.
  for (int i = 1; i <= 24; ++i) references += " <r" + std::to_string(i) + "@x.org>";
  // The angle brackets in the name, the &amp; and the é are there to show how each form of the
  // quote escapes and decodes them.
  const std::string original =
      "From: \"Ann <A>\" <ann@x.org>\r\nTo: " + account.email() +
      "\r\nSubject: Plans\r\nDate: Tue, 2 Jan 2024 10:00:00 +0100\r\n"
      "Message-ID: <root@x.org>\r\nReferences:" + references +
      "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p>Bring <b>cake</b> &amp; tea</p><p>Caf\xc3\xa9?</p>\r\n";
  const std::uint32_t uid = account.deliver_raw("INBOX", original);
  const auto sent_before = account.uids("Sent");

  ReplyRequest r = reply_to(account, uid);
  // With only HTML given, the plain part has to be made from it: "Yes &amp; yes" becomes "Yes &
  // yes" below.
  r.text.reset();
  r.html = "<p>Yes &amp; yes</p>";
  OpResult result = run_op(reply_email(account.context(), r));
  ASSERT_TRUE(result.ok()) << result.error();
  const Json& j = result.value();
  EXPECT_EQ(j["sent"], true);
  EXPECT_EQ(j["subject"], "Re: Plans");
  // The result gives ids bare, while the headers carry them in angle brackets.
  EXPECT_EQ(j["inReplyTo"], "root@x.org");
  EXPECT_EQ(j["markedAnswered"], true);
  EXPECT_EQ(j["savedToSentFolder"], true);

  auto mails = account.received();
  ASSERT_EQ(mails.size(), 1u);
  const std::string& bytes = mails[0].bytes;
  EXPECT_EQ(header_value(bytes, "Message-ID"), "<" + j["internetMessageId"].get<std::string>() + ">");
  EXPECT_EQ(header_value(bytes, "In-Reply-To"), "<root@x.org>");
  // 24 earlier ids and the original's: the first and the latest 19 stay.
  std::string expected_refs = "<r1@x.org>";
  // With root there are 25 ids for 20 places, so r2 to r6 drop out: r1, then r7 to r24, which are
  // 18, then root.
  for (int i = 7; i <= 24; ++i) expected_refs += " <r" + std::to_string(i) + "@x.org>";
  EXPECT_EQ(header_value(bytes, "References"), expected_refs + " <root@x.org>");
  ASSERT_EQ(j["references"].size(), 20u);

  // The time stays in the sender's own offset, +0100, and loses its seconds.
  const std::string attribution = "On Tue, 2 Jan 2024 10:00 +0100, Ann <A> <ann@x.org> wrote:";
  EXPECT_EQ(plain_body(bytes),
            "Yes & yes\n\nSig\n\n" + attribution + "\n> Bring cake & tea\n> Caf\xc3\xa9?");
  // The quote is built from the original's text, not its markup: the bold around "cake" is gone, &
  // is escaped again and the paragraph break becomes <br>.
  EXPECT_EQ(html_body(bytes),
            "<p>Yes &amp; yes</p><p></p><p><b>Sig</b></p>\n<p>On Tue, 2 Jan 2024 10:00 +0100, "
            "Ann &lt;A&gt; &lt;ann@x.org&gt; wrote:</p>\n<blockquote type=\"cite\">Bring cake "
            "&amp; tea<br>\nCaf\xc3\xa9?</blockquote>");

  EXPECT_TRUE(has_flag(account.flags("INBOX", uid), "\\Answered"));
  // Fetching the original to quote it must not mark it as read.
  EXPECT_FALSE(has_flag(account.flags("INBOX", uid), "\\Seen"));
  auto sent_after = account.uids("Sent");
  ASSERT_EQ(sent_after.size(), sent_before.size() + 1);
  // The Sent copy is the mail that went out, byte for byte. The mailbox text has bare line feeds,
  // so the sent bytes are converted before comparing.
  EXPECT_EQ(account.message("Sent", sent_after.back()), replace_all(bytes, "\r\n", "\n"));
  EXPECT_EQ(account.sent_log(),
            (std::vector<Texts>{{"reply", std::to_string(uid), "Re: Plans", "\"Ann <A>\" <ann@x.org>",
                                 "NULL", "1"}}));
}

// A dry run and four refusals share one account, so the checks after the loop cover all five
// calls.
TEST(ReplyOnServer, DryRunAndRefusalsChangeNothing) {
  SendingAccount account;
  const std::uint32_t uid = account.deliver("INBOX", "question");
  ReplyRequest dry = reply_to(account, uid);
  dry.dry_run = true;
  OpResult shown = run_op(reply_email(account.context(), dry));
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ(shown.value()["dryRun"], true);
  EXPECT_EQ(shown.value()["to"], Json::array({"Ann Example <ann@example.org>"}));
  EXPECT_EQ(shown.value()["inReplyTo"], "question@example.org");
  EXPECT_NE(shown.value()["text"].get<std::string>().find("\n> Body of question"), std::string::npos);

  struct Case {
    const char* name;
    ReplyRequest request;
    std::string error;
  };
  ReplyRequest no_body = reply_to(account, uid);
  no_body.text.reset();
  ReplyRequest missing = reply_to(account, 999);
  ReplyRequest bad_folder = reply_to(account, uid);
  bad_folder.folder = "Nope";
  ReplyRequest bad_file = reply_to(account, uid);
  bad_file.attachments = {"/nonexistent/vb/file.pdf"};
  std::vector<Case> cases = {
      {"no body", no_body, "nothing to send \u2014 provide html or text"},
      {"no such uid", missing, "imap: no body for UID 999"},
      {"no such folder", bad_folder, "imap: select Nope: "},
      {"missing attachment", bad_file, "attachment not found: /nonexistent/vb/file.pdf"},
  };
  for (const auto& c : cases) {
    OpResult r = run_op(reply_email(account.context(), c.request));
    ASSERT_FALSE(r.ok()) << c.name;
    // rfind from position 0 tests for a prefix, which leaves room for the server's own words after
    // "imap: select Nope: ".
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
  }
  EXPECT_TRUE(account.received().empty());
  EXPECT_TRUE(account.sent_log().empty());
  EXPECT_FALSE(has_flag(account.flags("INBOX", uid), "\\Answered"));
}

TEST(ReplyOnServer, ResendCarriesTheThreadingHeaders) {
  ResendServer resend("ok", "re_key");
  // The variable holds for the whole process. It is unset right after the call and before the
  // first assertion, so a failure can't leave later tests pointing at this server.
  setenv("VORNEL_RESEND_BASE_URL", resend.base_url().c_str(), 1);
  SendingAccount account;
  account.use_resend("re_key");
  const std::uint32_t uid = account.deliver("INBOX", "via-resend");
  OpResult result = run_op(reply_email(account.context(), reply_to(account, uid)));
  unsetenv("VORNEL_RESEND_BASE_URL");
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string id = result.value()["internetMessageId"];
  ASSERT_EQ(resend.requests().size(), 1u);
  Json body = Json::parse(resend.requests()[0].body);
  // The whole object is compared, so an extra header fails as well as a missing one. References
  // holds just the original's id, as there are no earlier ones to carry on.
  EXPECT_EQ(body["headers"], (Json{{"In-Reply-To", "<via-resend@example.org>"},
                                   {"Message-ID", "<" + id + ">"},
                                   {"References", "<via-resend@example.org>"}}));
  EXPECT_EQ(body["subject"], "Re: via-resend");
  EXPECT_TRUE(account.received().empty());
  EXPECT_TRUE(has_flag(account.flags("INBOX", uid), "\\Answered"));
  auto sent = account.uids("Sent");
  ASSERT_EQ(sent.size(), 1u);
  const std::string copy = account.message("Sent", sent[0]);
  // The copy in Sent must have the id that was given to Resend, or later answers could not be
  // matched to it.
  EXPECT_EQ(header_value(copy, "Message-ID"), "<" + id + ">");
  EXPECT_EQ(header_value(copy, "In-Reply-To"), "<via-resend@example.org>");
  EXPECT_EQ(account.sent_log()[0][0], "reply");
}

}  // namespace
}  // namespace vb::test
