// save_draft against Dovecot (and a scripted server for what Dovecot does
// not do): the draft lands in Drafts, flagged, and nothing is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "../support/fake_imap.h"
#include "actions/draft.h"
#include "common/text.h"
#include "conversation_test_support.h"

namespace vb::test {
namespace {

using Texts = std::vector<std::string>;

// For comparing flags, whose order in a server's answer carries no meaning.
Texts sorted(Texts v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(DraftOnServer, LandsInDraftsFlaggedAndNothingIsSent) {
  SendingAccount account;
  const std::uint32_t original = account.deliver("INBOX", "question");
  DraftRequest plain;
  plain.message.account = account.email();
  plain.message.to = {"bob@x.org"};
  plain.message.subject = "Plan";
  plain.message.html = "<p>Draft text</p>";
  DraftRequest reply;
  reply.message.account = account.email();
  reply.message.text = "Let me think.";
  // No recipient or subject is set: both have to come from the message with this UID.
  reply.reply_uid = original;

  OpResult first = run_op(save_draft(account.context(), plain));
  ASSERT_TRUE(first.ok()) << first.error();
  OpResult second = run_op(save_draft(account.context(), reply));
  ASSERT_TRUE(second.ok()) << second.error();

  const auto drafts = account.uids("Drafts");
  // Guards the indexing below. UIDs rise with each append, so drafts[0] is the first draft saved
  // and drafts[1] the reply.
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(first.value()["folder"], "Drafts");
  EXPECT_EQ(first.value()["saved"], true);
  EXPECT_EQ(first.value()["uid"], drafts[0]);
  EXPECT_EQ(second.value()["uid"], drafts[1]);
  EXPECT_EQ(sorted(account.flags("Drafts", drafts[0])), (Texts{"\\Draft", "\\Seen"}));
  const std::string stored = account.message("Drafts", drafts[0]);
  // The result gives the id without the angle brackets that the header carries.
  EXPECT_EQ(header_value(stored, "Message-ID"),
            "<" + first.value()["internetMessageId"].get<std::string>() + ">");
  EXPECT_EQ(header_value(stored, "Subject"), "Plan");
  // The HTML body is followed by an empty paragraph and then the account's signature.
  EXPECT_EQ(html_body(stored), "<p>Draft text</p><p></p><p><b>Sig</b></p>");

  // A reply draft takes the reply's subject, sender and threading headers.
  const std::string answer = account.message("Drafts", drafts[1]);
  EXPECT_EQ(header_value(answer, "Subject"), "Re: question");
  EXPECT_EQ(header_value(answer, "To"), "Ann Example <ann@example.org>");
  EXPECT_EQ(header_value(answer, "In-Reply-To"), "<question@example.org>");
  EXPECT_EQ(header_value(answer, "References"), "<question@example.org>");
  // The plain text gains a final line end, but no signature.
  EXPECT_EQ(plain_body(answer), "Let me think.\n");

  // A copy of the first request, so only the dry run can explain a different outcome. It names the
  // folder it would use but saves nothing.
  DraftRequest dry = plain;
  dry.message.dry_run = true;
  OpResult shown = run_op(save_draft(account.context(), dry));
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ(shown.value()["saved"], false);
  EXPECT_EQ(shown.value()["folder"], "Drafts");

  // Checked after all three calls: still the two real drafts, and nothing at the SMTP server, in
  // Sent or in the log.
  EXPECT_EQ(account.uids("Drafts").size(), 2u);
  EXPECT_TRUE(account.received().empty());
  EXPECT_TRUE(account.uids("Sent").empty());
  EXPECT_TRUE(account.sent_log().empty());
  // The original has no flags at all, so drafting a reply marks it neither as answered nor as
  // read.
  EXPECT_TRUE(account.flags("INBOX", original).empty());
}

// A server without APPENDUID: the draft is found by its Message-ID. A
// server without any Drafts folder: a clear error and nothing stored.
TEST(DraftOnScriptedServer, FindsTheUidByMessageIdOrRefuses) {
  struct Case {
    const char* name;
    const char* list;
    // The expected message up to the account's address; empty means the save must succeed.
    std::string error;
  };
  // The first folder can only be recognised by its \Drafts mark, since its name is not "Drafts".
  // The second case lists a folder without that mark.
  std::vector<Case> cases = {
      {"found by search", "* LIST (\\HasNoChildren \\Drafts) \"/\" \"Entw&APw-rfe\"\r\n", ""},
      {"no drafts folder", "* LIST (\\HasNoChildren) \"/\" Notes\r\n", "no Drafts folder found for "},
  };
  for (const auto& c : cases) {
    // Stays empty unless an APPEND arrives. The script writes to it through a reference, so it is
    // declared before the server and outlives it.
    std::string appended;
    FakeImap::Options options;
    options.tls = true;
    options.script = [&](const FakeImap::Command& cmd) {
      if (cmd.name == "LIST") {
        return FakeImap::Reply::keep("* LIST (\\HasNoChildren) \"/\" INBOX\r\n" +
                                     std::string(c.list) + cmd.tag + " OK done\r\n");
      }
      if (cmd.name == "APPEND") {
        appended = cmd.line;
        // The plain OK carries no UID, which leaves the search below as the only way to learn it.
        return FakeImap::Reply::keep(cmd.tag + " OK APPEND completed\r\n");
      }
      // Answers any search with 17, so that number in the result shows the UID was taken from
      // here. What was searched for is checked at the end.
      if (cmd.name == "UID SEARCH") return FakeImap::Reply::keep("* SEARCH 17\r\n" + cmd.tag + " OK done\r\n");
      return FakeImap::standard_reply(cmd);
    };
    FakeImap server(options);
    // Static, so the number keeps rising and each case gets an address of its own.
    static std::atomic<int> counter{0};
    TestDatabase db;
    const std::string email = "draft" + std::to_string(++counter) + "@example.org";
    db.add_account(imap_account_row(email, server.port(), email, "pw"));
    auto store = open_store(db.database());
    ASSERT_TRUE(store.ok());
    // Built by hand, because the account must point at the scripted server instead of the shared
    // Dovecot. The Store is moved in.
    BridgeContext context{db.home(), db.database(), "test", std::move(store.value())};
    DraftRequest request;
    request.message.account = email;
    request.message.text = "x";
    OpResult result = run_op(save_draft(context, request));
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok()) << c.name;
      // The message ends with the folders the server listed, so a user can see what there was to
      // choose from.
      EXPECT_EQ(result.error(), c.error + email + ". Folders: INBOX, Notes");
      EXPECT_EQ(appended, "") << c.name;
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(result.value()["uid"], 17);
    EXPECT_EQ(result.value()["folder"], "Entw&APw-rfe");
    // The line starts with the command's tag.
    EXPECT_EQ(appended.rfind("A", 0), 0u);
    // The folder is sent exactly as it was listed, and both flags travel with the APPEND itself,
    // so the draft is never stored without them. The brace opens the size of the message that
    // follows.
    EXPECT_NE(appended.find("APPEND \"Entw&APw-rfe\" (\\Draft \\Seen) {"), std::string::npos);
    const std::string id = result.value()["internetMessageId"];
    // Looks through all commands, as the search is only one of several the server receives.
    bool searched = false;
    for (const auto& cmd : server.commands()) {
      searched = searched || cmd.line.find("UID SEARCH HEADER Message-ID \"<" + id + ">\"") !=
                                 std::string::npos;
    }
    EXPECT_TRUE(searched);
  }
}

}  // namespace
}  // namespace vb::test
