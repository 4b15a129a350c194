/*
 * Tests the reply and forward decoders on literal JSON, covering the lenient forms they accept,
 * the defaults for absent arguments and the wording of refusals. Each failing case has one fault,
 * so the expected message belongs to that fault alone.
 */
#include "mcp/conversation_args.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

TEST(ConversationArgs, ReplyDecodesStrictlyInOrder) {
  auto r = decode_reply_args(Json::parse(
      R"({"account":" me@x.org ","uid":"42","all":"yes","text":" Thanks ","attachments":"/a, /b"})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->account, "me@x.org");
  EXPECT_EQ(r->folder, "INBOX");
  EXPECT_EQ(r->uid, 42u);
  EXPECT_TRUE(r->all);
  EXPECT_EQ(r->text, "Thanks");
  EXPECT_EQ(r->html, std::nullopt);
  EXPECT_EQ(r->attachments, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(r->append_signature);
  EXPECT_FALSE(r->dry_run);

  struct Case {
    const char* args;
    std::string error;
  };
  std::vector<Case> cases = {
      {R"({"uid":1})", "account is required"},
      {R"({"account":"a"})", "uid is required"},
      {R"({"account":"a","uid":-1})", "uid is required"},
      {R"({"account":"a","uid":1,"all":1})", "all: 1 is not a recognised value"},
      {R"({"account":"a","uid":1,"dryRun":"on"})", "dryRun: \"on\" is not a recognised value"},
      {R"({"account":"a","uid":1,"attachments":5})", "attachments: 5 is not a path"},
      {R"({"account":"a","uid":1,"dry_run":true})", "unknown argument "},
      {R"({"account":"a","uid":1,"to":"x@y"})", "unknown argument "},
  };
  for (const auto& c : cases) {
    auto failed = decode_reply_args(Json::parse(c.args));
    ASSERT_FALSE(failed.ok()) << c.args;
    // rfind with position 0 can match only at the start, so this checks a prefix and leaves the
    // rest of the message free to change.
    EXPECT_EQ(failed.error().rfind(c.error, 0), 0u) << c.args << ": " << failed.error();
  }
}

TEST(ConversationArgs, ForwardTakesRecipientsAndANote) {
  auto f = decode_forward_args(Json::parse(
      R"({"account":"7","folder":"Archive","uid":3,"to":["a@x.org","b@x.org, c@x.org"],)"
      R"("cc":"d@x.org","html":"<p>FYI</p>","dryRun":true,"appendSignature":"no"})"));
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->folder, "Archive");
  // Array elements are kept whole: the second entry still holds two addresses, unlike the
  // attachments string in the reply test, which is split at its comma.
  EXPECT_EQ(f->to, (std::vector<std::string>{"a@x.org", "b@x.org, c@x.org"}));
  EXPECT_EQ(f->cc, (std::vector<std::string>{"d@x.org"}));
  EXPECT_EQ(f->html, "<p>FYI</p>");
  EXPECT_TRUE(f->dry_run);
  EXPECT_FALSE(f->append_signature);
  // "all" is valid for reply_email but not for forward_email, so this shows that each tool has its
  // own list of names.
  auto unknown = decode_forward_args(Json::parse(R"({"account":"a","uid":1,"all":true})"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().rfind("unknown argument \"all\" for forward_email"), 0u) << unknown.error();
}

}  // namespace
}  // namespace vb
