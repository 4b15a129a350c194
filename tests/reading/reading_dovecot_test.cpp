// The listing and reading operations against a real Dovecot: what they
// return, which fetch commands reached the server, and that reading leaves
// the server's flags alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <memory>
#include <sstream>

#include "actions/reading.h"
#include "common/runtime.h"
#include "common/text.h"
#include "imap/operation_steps.h"
#include "reading_messages.h"
#include "../support/run_bridge.h"
#include "../support/servers.h"
#include "../support/test_db.h"

namespace vb::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Wraps the operation in a small coroutine that returns an optional, has run_sync run that, and
// takes the result out again. The task goes in as a parameter, so the coroutine's frame holds it,
// whereas a lambda capture would live only as long as the lambda object.
OpResult run_op(Task<OpResult> operation) {
  auto wrapped = [](Task<OpResult> inner) -> Task<std::optional<OpResult>> {
    co_return co_await std::move(inner);
  };
  return std::move(*run_sync(wrapped(std::move(operation))));
}

// Started by the first test that asks for it and shared until the process ends. The tests stay
// apart because each ReadingAccount adds a user of its own.
Dovecot& reading_dovecot() {
  static Dovecot server(DovecotOptions{true, true, true});
  return server;
}

// The counter makes the name unique within the process, and it comes first so that the cut to 40
// characters can't remove it. The test's name follows in lower case, as in
// rd1truncatesbycharacters. Needs a running test, as current_test_info() is null outside one.
std::string unique_user() {
  static std::atomic<int> counter{0};
  std::string name = "rd" + std::to_string(++counter);
  for (char c : std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += static_cast<char>(std::tolower(c));
  }
  return name.substr(0, 40);
}

// A fresh mailbox user with a matching account row (id 1) over implicit TLS.
class ReadingAccount {
 public:
  // user_ is declared before email_, so it's already set when email_ is built from it. The
  // server's user and the database row get the same name and password, and the store is opened
  // only once the row is in place.
  ReadingAccount() : user_(unique_user()), email_(user_ + "@example.org") {
    server().add_user(user_, "pw-" + user_);
    db_.add_account(test::imap_account_row(email_, server().imaps_port(), user_, "pw-" + user_));
    auto store = open_store(db_.database());
    if (!store) throw std::runtime_error(store.error());
    context_ = std::make_unique<BridgeContext>(
        BridgeContext{db_.home(), db_.database(), "test", std::move(store.value())});
  }

  Dovecot& server() { return reading_dovecot(); }
  const std::string& email() const { return email_; }
  const std::string& user() const { return user_; }
  TestDatabase& database() { return db_; }

  std::uint32_t deliver(const std::string& message, const std::vector<std::string>& flags = {},
                        const std::string& folder = "INBOX") {
    return server().deliver(user_, folder, message, flags);
  }
  OpResult list(const std::string& folder, std::uint32_t limit, bool unread = false) {
    return run_op(list_messages(*context_, email_, folder, limit, unread));
  }
  OpResult read(const std::string& folder, std::uint32_t uid, std::uint32_t max_chars = 20000) {
    return run_op(read_message(*context_, email_, folder, uid, max_chars));
  }
  // Flags as stored, without the per-session \Recent.
  std::vector<std::string> flags(std::uint32_t uid, const std::string& folder = "INBOX") {
    std::vector<std::string> out;
    for (auto& f : server().flags(user_, folder, uid)) {
      if (f != "\\Recent") out.push_back(f);
    }
    return out;
  }
  // Command lines this user's connections sent, tags removed.
  std::vector<std::string> commands() {
    // A command line is a tag, a space and the command, so cutting after the first space turns "a3
    // UID FETCH 7" into "UID FETCH 7". Lines without a space are left out, so a lone word such as
    // DONE doesn't appear here.
    std::vector<std::string> out;
    std::istringstream lines(server().client_input(user_));
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto space = line.find(' ');
      if (space != std::string::npos) out.push_back(line.substr(space + 1));
    }
    return out;
  }
  std::vector<std::string> fetch_commands() {
    std::vector<std::string> out;
    // Matches at the start of the line and not anywhere in it, so the word FETCH inside another
    // command's arguments doesn't count.
    for (auto& c : commands()) {
      if (starts_with_ascii_ci(c, "FETCH") || starts_with_ascii_ci(c, "UID FETCH")) out.push_back(c);
    }
    return out;
  }

 private:
  std::string user_;
  std::string email_;
  TestDatabase db_;
  // Declared after db_ and so destroyed first, which lets go of the store before the database it
  // was opened on goes away.
  std::unique_ptr<BridgeContext> context_;
};

std::vector<std::uint32_t> listed_uids(const Json& listing) {
  std::vector<std::uint32_t> out;
  for (const auto& m : listing.at("messages")) out.push_back(m.at("uid").get<std::uint32_t>());
  return out;
}

// Built from the constant in imap/operation_steps.h, so the expectations test the ranges and the
// number of commands, while the list of items follows that constant.
const std::string kSummaryItems = std::string(" ") + steps::kSummaryItems;

TEST(ListMessagesOnServer, NewestUseSequenceRangeAndSortByDate) {
  ReadingAccount account;
  std::vector<std::uint32_t> uids;
  for (int day = 1; day <= 5; ++day) {
    uids.push_back(account.deliver(simple_message("m" + std::to_string(day),
                                                  "Mon, 0" + std::to_string(day) +
                                                      " Jan 2024 10:00:00 +0000"),
                                   day == 2 ? std::vector<std::string>{"\\Seen"}
                                            : std::vector<std::string>{}));
  }
  auto two = account.list("INBOX", 2);
  ASSERT_TRUE(two.ok()) << two.error();
  // Five messages and a limit of 2 give sequence numbers 4 to 5, and the result puts the later
  // date first.
  EXPECT_EQ(listed_uids(*two), (std::vector<std::uint32_t>{uids[4], uids[3]}));
  EXPECT_EQ(two->at("count"), 2);

  auto all = account.list("INBOX", 20);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(listed_uids(*all),
            (std::vector<std::uint32_t>{uids[4], uids[3], uids[2], uids[1], uids[0]}));
  // Compares the whole object, so an added key fails too. m2 is fourth in newest-first order,
  // 1704189600 is 2 January 2024 10:00 UTC, the message id comes without angle brackets, and \Seen
  // makes unread false.
  EXPECT_EQ(all->at("messages").at(3), Json::parse(R"({
      "date": 1704189600, "from": "Ann Example <ann@example.org>", "hasAttachments": false,
      "messageId": "m2@example.org", "snippet": null, "subject": "m2",
      "to": ["me@example.org"], "uid": )" + std::to_string(uids[1]) + R"(, "unread": false})"));
  EXPECT_EQ(all->at("messages").at(0).at("unread"), true);
  EXPECT_EQ(all->at("account"), account.email());
  EXPECT_EQ(all->at("folder"), "INBOX");

  // A limit of 20 is cut to the five messages there are, hence 1:5. Comparing the full list also
  // shows that each listing needed just one fetch.
  EXPECT_EQ(account.fetch_commands(),
            (std::vector<std::string>{std::string("FETCH 4:5") + kSummaryItems,
                                      std::string("FETCH 1:5") + kSummaryItems}));
}

TEST(ListMessagesOnServer, UnreadFetchesHighestUnseenUidsInDescendingOrder) {
  ReadingAccount account;
  std::vector<std::uint32_t> unseen;
  for (int i = 1; i <= 12; ++i) {
    // Message i is dated 20 - i February, so the unseen ones, 7, 9 and 12, are from the 13th, 11th
    // and 8th.
    const bool is_unseen = i == 7 || i == 9 || i == 12;
    // Dates run backwards so that the date sort, not the uid, sets the order.
    const std::string date = "Mon, " + std::to_string(20 - i) + " Feb 2024 08:00:00 +0100";
    const auto uid = account.deliver(simple_message("n" + std::to_string(i), date),
                                     is_unseen ? std::vector<std::string>{}
                                               : std::vector<std::string>{"\\Seen"});
    if (is_unseen) unseen.push_back(uid);
  }
  auto two = account.list("INBOX", 2, true);
  ASSERT_TRUE(two.ok()) << two.error();
  // Selection goes by uid and takes messages 12 and 9; only then does the date sort put 9, of the
  // 11th, before 12, of the 8th. Message 7 has the latest date of the three and is still left out.
  EXPECT_EQ(listed_uids(*two), (std::vector<std::uint32_t>{unseen[1], unseen[2]}));
  for (const auto& m : two->at("messages")) EXPECT_EQ(m.at("unread"), true);

  const auto fetches = account.fetch_commands();
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0], "UID FETCH " + std::to_string(unseen[2]) + "," +
                            std::to_string(unseen[1]) + kSummaryItems);
}

TEST(ListMessagesOnServer, EmptyFolderSendsNoFetchAndMissingFolderFailsAtSelect) {
  ReadingAccount account;
  // Both ways of listing have to cope with an empty folder: success with count 0 and an empty
  // array, without asking the server to fetch a range that doesn't exist.
  for (bool unread : {false, true}) {
    auto empty = account.list("Archive", 20, unread);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, Json::parse(R"({"account":")" + account.email() +
                                  R"(","count":0,"folder":"Archive","messages":[]})"));
  }
  EXPECT_TRUE(account.fetch_commands().empty());

  auto missing = account.list("No Such Folder", 20);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), ::testing::StartsWith("imap: select No Such Folder: "));
  EXPECT_THAT(missing.error(), Not(HasSubstr("Folders:")));
}

TEST(ListMessagesOnServer, InternalDateStandsInAndEqualDatesKeepServerOrder) {
  ReadingAccount account;
  const std::string same = "Wed, 10 Jan 2024 12:00:00 +0000";
  const auto first = account.deliver(simple_message("same-a", same));
  // Has no Date header, so the listing falls back on the server's time of arrival, which is about
  // now and thus newer than the others. Without a To header the recipients are an empty array.
  const auto undated = account.deliver(
      "From: a@example.org\r\nSubject: no date\r\nMessage-ID: <NoDate@Example.org>\r\n\r\nx\r\n");
  const auto second = account.deliver(simple_message("same-b", same));
  // Delivered between two messages of equal date, so that the expected order can't come from
  // delivery order alone. Midnight at -0800 is 08:00 UTC, which gives 1136102400.
  const auto old = account.deliver(simple_message("old", "Sun, 1 Jan 2006 00:00:00 -0800"));
  const auto third = account.deliver(simple_message("same-c", same));
  const std::int64_t now = std::time(nullptr);

  auto listed = account.list("INBOX", 20);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed_uids(*listed), (std::vector<std::uint32_t>{undated, first, second, third, old}));
  const Json& no_date = listed->at("messages").at(0);
  EXPECT_NEAR(no_date.at("date").get<double>(), static_cast<double>(now), 300.0);
  EXPECT_EQ(no_date.at("messageId"), "nodate@example.org");
  EXPECT_TRUE(no_date.at("to").empty());
  EXPECT_EQ(listed->at("messages").at(4).at("date"), 1136102400);
}

// One message to read and what the read must report.
struct ReadCase {
  const char* label;
  std::string message;
  Json expected;  // the keys to compare; the result may hold more
};

// A braced list of pairs becomes an object, and further braces around such objects make an array,
// as for attachments. An expected nullptr asks for a key that is present and null. Dates keep
// their offset, with Z for UTC. In the last case the two ASCII letters survive and each of the two
// undecodable bytes becomes one U+FFFD.
std::vector<ReadCase> read_cases() {
  return {
      {"alternative gives the tidied plain part", alternative_message(),
       {{"text", "Plain line one\nline two"}, {"truncated", false}, {"attachments", Json::array()},
        {"subject", "Alternative"}, {"from", "Ann Example <ann@example.org>"},
        {"to", "me@example.org, Bob <bob@example.org>"}, {"cc", nullptr},
        {"date", "2024-01-02T10:00:00+01:00"}, {"messageId", "Alt.1@Example.org"},
        {"inReplyTo", "parent@example.org"}, {"references", "third@example.org"}}},
      {"HTML only", html_only_message(),
       {{"text", "First\nSecond line\nthird"}, {"attachments", Json::array()},
        {"date", "2024-03-04T05:06:07Z"}, {"cc", "Carol <carol@example.org>"},
        {"inReplyTo", nullptr}, {"references", nullptr}}},
      {"text only", text_only_message(), {{"text", "Just text."}, {"subject", nullptr}}},
      {"blank plain part falls back to the HTML", blank_text_html_message(),
       {{"text", "Alpha\n\nBeta"}}},
      {"PDF only", pdf_only_message(),
       {{"text", ""}, {"truncated", false},
        {"attachments",
         {{{"index", 0}, {"contentType", "application/pdf"}, {"filename", "report.pdf"},
           {"size", 1000}}}}}},
      {"inline image, attached message and encoded filenames", mixed_attachments_message(),
       {{"text", "See the attachments."},
        {"subject", "Résumé für Zoë"},
        {"from", "Zoë Müller <zoe@example.org>"},
        {"attachments",
         {{{"index", 0}, {"contentType", "image/png"}, {"filename", "logo.png"}, {"size", 68}},
          {{"index", 1}, {"contentType", "message/rfc822"}, {"filename", nullptr},
           // The line break before the next boundary belongs to the boundary.
           {"size", forwarded_inner().size() - 2}},
          {{"index", 2}, {"contentType", "application/octet-stream"},
           {"filename", "été report.bin"}, {"size", 3}},
          {{"index", 3}, {"contentType", "text/plain"}, {"filename", "naïve.txt"},
           {"size", 5}}}}}},
      {"windows-1252 quoted-printable", legacy_message("windows-1252", "quoted-printable",
                                                       "Caf=E9 =93quoted=94 =80"),
       {{"text", "Café “quoted” €"}}},
      {"ISO-8859-1 8bit", legacy_message("ISO-8859-1", "8bit", "na\xEFve \xE0 la"),
       {{"text", "naïve à la"}}},
      {"KOI8-R base64", legacy_message("koi8-r", "base64", "8NLJ18XU"), {{"text", "Привет"}}},
      {"Shift_JIS", legacy_message("Shift_JIS", "8bit", "\x93\xfa\x96\x7b\x8c\xea"),
       {{"text", "日本語"}}},
      {"GB2312", legacy_message("gb2312", "8bit", "\xd6\xd0\xce\xc4"), {{"text", "中文"}}},
      {"unknown charset becomes valid UTF-8", legacy_message("x-bogus", "8bit", "ab\xFF\xFE"),
       {{"text", "ab\xEF\xBF\xBD\xEF\xBF\xBD"}}},
  };
}

TEST(ReadMessageOnServer, ReportsHeadersBodyAndAttachments) {
  ReadingAccount account;
  for (const auto& c : read_cases()) {
    const auto uid = account.deliver(c.message);
    auto read = account.read("INBOX", uid);
    ASSERT_TRUE(read.ok()) << c.label << ": " << read.error();
    EXPECT_EQ(read->at("account"), account.email()) << c.label;
    EXPECT_EQ(read->at("folder"), "INBOX") << c.label;
    EXPECT_EQ(read->at("uid"), uid) << c.label;
    // Only the keys named in the case are compared; at() throws when the result lacks one, so an
    // absent key doesn't pass for null.
    for (const auto& [key, value] : c.expected.items()) {
      EXPECT_EQ(read->at(key), value) << c.label << ": " << key;
    }
    // Checks the whole rendered result, so bad bytes in a header or filename are caught as well as
    // those in the text.
    EXPECT_TRUE(is_valid_utf8(render_compact(*read))) << c.label;
  }
}

TEST(ReadMessageOnServer, TruncatesByCharacters) {
  ReadingAccount account;
  const auto uid = account.deliver(legacy_message("utf-8", "8bit", "héllo wörld"));
  struct Case {
    std::uint32_t max;
    const char* text;
    bool truncated;
  };
  // The limit counts characters: 5 gives héllo, six bytes in UTF-8. A limit equal to the length,
  // 11, isn't a truncation, while 0 gives an empty text that counts as cut.
  for (const Case& c : {Case{5, "héllo", true}, Case{11, "héllo wörld", false},
                        Case{0, "", true}}) {
    auto read = account.read("INBOX", uid, c.max);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->at("text"), c.text) << c.max;
    EXPECT_EQ(read->at("truncated"), c.truncated) << c.max;
  }
}

TEST(ReadMessageOnServer, LargeAttachmentIsSizedNotReturned) {
  ReadingAccount account;
  const std::size_t size = 10 * 1024 * 1024;
  const auto uid = account.deliver(large_attachment_message(size));
  auto read = account.read("INBOX", uid);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->at("text"), "Big file attached.");
  ASSERT_EQ(read->at("attachments").size(), 1u);
  EXPECT_EQ(read->at("attachments").at(0).at("size"), size);
  // The bound is far below the 10 MiB of content, so the result can't hold the attachment's data.
  EXPECT_LT(render_compact(*read).size(), 2000u);
}

TEST(ReadMessageOnServer, LeavesSeenFlagAsItWasAndReportsMissingUid) {
  ReadingAccount account;
  const auto unseen = account.deliver(text_only_message());
  const auto seen = account.deliver(text_only_message(), {"\\Seen", "\\Flagged"});
  ASSERT_TRUE(account.read("INBOX", unseen).ok());
  ASSERT_TRUE(account.read("INBOX", seen).ok());
  EXPECT_THAT(account.flags(unseen), ::testing::IsEmpty());
  EXPECT_THAT(account.flags(seen), ::testing::UnorderedElementsAre("\\Seen", "\\Flagged"));

  auto missing = account.read("INBOX", 999);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "imap: no body for UID 999");
  auto no_folder = account.read("Nowhere", 1);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_THAT(no_folder.error(), ::testing::StartsWith("imap: select Nowhere: "));
}

TEST(ReadingOperations, AccountAndPasswordErrorsComeFirst) {
  TestDatabase db;
  AccountRow row;
  // The row has no password, so both operations have to fail before they connect; an attempt to
  // reach port 1 would end in a different error.
  row.email = "nopass@example.org";
  row.imap_host = "localhost";
  row.imap_port = 1;  // never reached
  db.add_account(row);
  auto store = open_store(db.database());
  ASSERT_TRUE(store.ok()) << store.error();
  BridgeContext context{db.home(), db.database(), "test", std::move(store.value())};
  const std::string no_password =
      "no IMAP password stored for nopass@example.org \xE2\x80\x94 open the account in Vornel "
      "and save it once";
  auto listed = run_op(list_messages(context, "nopass@example.org", "INBOX", 20, false));
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), no_password);
  // "1" names the account by its row id instead of its address; it's the first row added to this
  // database.
  auto read = run_op(read_message(context, "1", "INBOX", 1, 100));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), no_password);
  auto unknown = run_op(read_message(context, "someone@else.org", "INBOX", 1, 100));
  ASSERT_FALSE(unknown.ok());
  // An unknown account has to be reported before the password is looked at, so the message must
  // not speak of one.
  EXPECT_THAT(unknown.error(), Not(HasSubstr("IMAP password")));
}

TEST(ReadingCommands, MessagesAndReadThroughTheBinary) {
  ReadingAccount account;
  const auto uid = account.deliver(alternative_message());
  RunOptions options;
  options.env["VORNEL_HOME"] = account.database().home().string();

  const RunResult listed =
      run_bridge({"messages", "--account", account.email(), "--limit", "5"}, options);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  const Json listing = Json::parse(listed.out);
  EXPECT_EQ(listing.at("count"), 1);
  EXPECT_EQ(listing.at("messages").at(0).at("uid"), uid);
  EXPECT_EQ(listing.at("messages").at(0).at("messageId"), "alt.1@example.org");

  const RunResult read = run_bridge(
      {"read", "--account", account.email(), "--uid", std::to_string(uid), "--max-chars", "10"},
      options);
  ASSERT_EQ(read.status, 0) << read.err;
  const Json message = Json::parse(read.out);
  // Ten characters of "Plain line one" end right after the second word.
  EXPECT_EQ(message.at("text"), "Plain line");
  EXPECT_EQ(message.at("truncated"), true);
  EXPECT_EQ(message.at("messageId"), "Alt.1@Example.org");

  // Large enough to be parsed while it arrives.
  const std::size_t size = 6 * 1024 * 1024;
  const auto large = account.deliver(large_attachment_message(size));
  const RunResult read_large =
      run_bridge({"read", "--account", account.email(), "--uid", std::to_string(large)}, options);
  ASSERT_EQ(read_large.status, 0) << read_large.err;
  const Json large_message = Json::parse(read_large.out);
  EXPECT_EQ(large_message.at("text"), "Big file attached.");
  EXPECT_EQ(large_message.at("attachments").at(0).at("size"), size);

  const RunResult missing =
      run_bridge({"read", "--account", account.email(), "--uid", "999"}, options);
  EXPECT_EQ(missing.status, 1);
  // A failure leaves standard output empty, so a caller finds no partial JSON there; the message
  // goes to standard error with the program's name in front.
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "vornel-bridge: imap: no body for UID 999\n");
}

}  // namespace
}  // namespace vb::test
