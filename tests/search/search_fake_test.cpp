// Searching against a scripted server, for answers Dovecot does not give:
// a refused charset, a server without LITERAL+ (each literal waits for the
// continuation), and SEARCH answers out of order or naming a uid twice.
#include <gtest/gtest.h>

#include <atomic>

#include "../organise/mail_account.h"
#include "../support/fake_imap.h"
#include "../support/test_db.h"
#include "actions/search.h"
#include "common/text.h"
#include "imap/operation_steps.h"

namespace vb::test {
namespace {

// Overrides three command names and leaves the rest to standard_reply. The CHARSET test must come
// before the plain UID SEARCH one, since both commands carry the same name and differ only in
// their arguments.
FakeImap::Reply answer(const FakeImap::Command& c) {
  const std::string ok = c.tag + " OK done\r\n";
  if (c.name == "CAPABILITY") return FakeImap::Reply::keep("* CAPABILITY IMAP4rev1\r\n" + ok);
  if (c.name == "UID SEARCH" && contains(c.args, "CHARSET")) {
    return FakeImap::Reply::keep(c.tag + " NO [BADCHARSET (US-ASCII)] Unsupported charset\r\n");
  }
  // Four numbers but three distinct uids: without the repeated 2 and in descending order they are
  // 9, 5, 2, which is what the second test counts and pages through.
  if (c.name == "UID SEARCH") return FakeImap::Reply::keep("* SEARCH 2 9 2 5\r\n" + ok);
  if (c.name == "UID FETCH") {
    std::string out;
    for (const char* uid : {"5", "9"}) {  // server order, not the order asked for
      const std::string header = std::string("Subject: uid ") + uid + "\r\n\r\n";
      // The literal size has to be the exact byte count of the header, here 18 for "Subject: uid
      // 5" plus two CRLFs. With another number a client would look for the closing parenthesis in
      // the wrong place.
      out += std::string("* 1 FETCH (UID ") + uid + " FLAGS () RFC822.HEADER {" +
             std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
    }
    return FakeImap::Reply::keep(out + ok);
  }
  return FakeImap::standard_reply(c);
}

class FakeSearch : public ::testing::Test {
 protected:
  FakeSearch() : server_({.script = answer, .tls = true}) {
    // Gives each fixture its own account name, so nothing keyed by that name carries over from an
    // earlier test in this process.
    static std::atomic<int> counter{0};
    email_ = "search" + std::to_string(++counter) + "@example.org";
    db_.add_account(imap_account_row(email_, server_.port(), email_, "pw"));
    auto store = open_store(db_.database());
    if (!store) throw std::runtime_error(store.error());
    context_ = std::make_unique<BridgeContext>(
        BridgeContext{db_.home(), db_.database(), "test", std::move(store.value())});
  }

  OpResult search(SearchRequest request) {
    request.account = email_;
    return run_op(search_messages(*context_, std::move(request)));
  }

  FakeImap server_;
  TestDatabase db_;
  std::string email_;
  std::unique_ptr<BridgeContext> context_;
};

TEST_F(FakeSearch, RefusedCharsetNamesTheCriteria) {
  SearchRequest request;
  request.criteria.from = "Zoë";
  request.criteria.subject = "Grüße";
  request.criteria.to = "plain";
  OpResult result = search(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "imap: uid_search: the server cannot search for non-ASCII text (from, subject): NO "
            "[BADCHARSET (US-ASCII)] Unsupported charset");
  // Each literal went after the server's continuation request.
  bool sent = false;
  for (const auto& c : server_.commands()) {
    if (c.name != "UID SEARCH") continue;
    // The sizes count UTF-8 bytes: Zoë is 4 because ë takes two, and Grüße is 7. The ASCII value
    // stays a quoted string. The CRLF after each size shows up in args because the fake server
    // joins literals into the command.
    EXPECT_EQ(c.args, "CHARSET UTF-8 FROM {4}\r\nZoë TO \"plain\" SUBJECT {7}\r\nGrüße");
    sent = true;
  }
  EXPECT_TRUE(sent);
}

TEST_F(FakeSearch, UidOrderWithoutSortAndNoUidTwice) {
  SearchRequest request;
  request.criteria.subject = "uid";
  request.limit = 2;
  OpResult result = search(request);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value()["order"], "uid");
  EXPECT_EQ(result.value()["total"], 3);
  // With limit 2 the page is 9, 5 out of 9, 5, 2, so the next one starts at offset 2 with one uid
  // left.
  EXPECT_EQ(result.value()["nextOffset"], 2);
  ASSERT_EQ(result.value()["messages"].size(), 2u);
  EXPECT_EQ(result.value()["messages"][0]["uid"], 9);
  EXPECT_EQ(result.value()["messages"][1]["uid"], 5);
  EXPECT_EQ(result.value()["snapshot"], "1.9.INBOX");  // no UIDNEXT: the highest match
  // Without this flag the test would also pass if no UID FETCH had been sent, as the loop would
  // check nothing.
  bool fetched = false;
  for (const auto& c : server_.commands()) {
    if (c.name != "UID FETCH") continue;
    EXPECT_EQ(c.args, std::string("9,5 ") + steps::kSummaryItems);
    fetched = true;
  }
  EXPECT_TRUE(fetched);
}

}  // namespace
}  // namespace vb::test
