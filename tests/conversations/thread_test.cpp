// thread against Dovecot: a conversation that spans INBOX and Sent, built
// with a real reply, comes back oldest first from any of its messages.
#include <gtest/gtest.h>

#include "actions/conversation.h"
#include "actions/thread.h"
#include "conversation_test_support.h"

namespace vb::test {
namespace {

std::string message(const std::string& id, const std::string& date, const std::string& subject,
                    const std::string& threading) {
  return "From: Ann <ann@x.org>\r\nTo: me@example.org\r\nSubject: " + subject +
         "\r\nDate: " + date + "\r\nMessage-ID: <" + id + ">\r\n" + threading + "\r\nHi\r\n";
}

TEST(ThreadOnServer, SpansInboxAndSentOldestFirst) {
  SendingAccount account;
  // Unrelated mail in both folders, and the root delivered after a later
  // message so that uid order and date order differ.
  account.deliver_raw("INBOX", message("other@x.org", "Mon, 1 Jan 2024 09:00:00 +0000", "Other", ""));
  const std::uint32_t late = account.deliver_raw(
      "INBOX", message("late@x.org", "Fri, 5 Jan 2024 09:00:00 +0000", "Re: Plans",
                       "In-Reply-To: <ann2@x.org>\r\n"));
  const std::uint32_t root = account.deliver_raw(
      "INBOX", message("Root@X.org", "Tue, 2 Jan 2024 09:00:00 +0000", "Plans", ""));
  account.deliver_raw("Sent", message("sent-other@x.org", "Tue, 2 Jan 2024 10:00:00 +0000", "x", ""));

  ReplyRequest r;
  r.account = account.email();
  r.uid = root;
  r.text = "Sounds good.";
  OpResult replied = run_op(reply_email(account.context(), r));
  ASSERT_TRUE(replied.ok()) << replied.error();
  const std::string mine = replied.value()["internetMessageId"];
  const std::uint32_t answer = account.deliver_raw(
      "INBOX", message("ann2@x.org", "Thu, 4 Jan 2024 09:00:00 +0000", "Re: Plans",
                       "In-Reply-To: <" + mine + ">\r\nReferences: <Root@X.org> <" + mine + ">\r\n"));
  const std::uint32_t sent_uid = account.uids("Sent").back();

  for (std::uint32_t from : {root, answer, late}) {
    OpResult thread = run_op(get_thread(account.context(), account.email(), "INBOX", from));
    ASSERT_TRUE(thread.ok()) << thread.error();
    const Json& j = thread.value();
    EXPECT_EQ(j["uid"], from);
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const Json& m : j["messages"]) got.emplace_back(m["folder"], m["uid"]);
    // The reply's date is the time it was sent: after the others.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint32_t>>{
                       {"INBOX", root}, {"INBOX", answer}, {"INBOX", late}, {"Sent", sent_uid}}))
        << "from uid " << from;
    EXPECT_EQ(j["count"], 4);
    EXPECT_EQ(j["messages"][3]["messageId"], mine);
    EXPECT_EQ(j["messages"][0]["messageId"], "root@x.org");
  }
  // Reading the conversation marks nothing read (the root carries only the
  // reply's \Answered).
  EXPECT_EQ(account.flags("INBOX", root), std::vector<std::string>{"\\Answered"});
  EXPECT_TRUE(account.flags("INBOX", answer).empty());

  auto lonely = run_op(get_thread(account.context(), account.email(), "Sent",
                                  account.uids("Sent").front()));
  ASSERT_TRUE(lonely.ok()) << lonely.error();
  EXPECT_EQ(lonely.value()["count"], 1);
  auto missing = run_op(get_thread(account.context(), account.email(), "INBOX", 999));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "no message with uid 999 in INBOX");
}

}  // namespace
}  // namespace vb::test
