// send_email end to end: a test database, the SMTP and Resend stand-ins and
// a private Dovecot holding the Sent folder.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "actions/folders_op.h"
#include "actions/reading.h"
#include "actions/send.h"
#include "common/runtime.h"
#include "common/text.h"
#include "../support/fake_imap.h"
#include "../support/fault_proxy.h"
#include "../support/mail_servers.h"
#include "../support/servers.h"
#include "../support/test_db.h"

namespace vb {
namespace {

using test::AccountRow;
using test::Dovecot;
using test::FakeImap;
using test::FaultProxy;
using test::ResendServer;
using test::SmtpServer;
using test::TestDatabase;

constexpr const char* kImapUser = "sender";
constexpr const char* kImapPassword = "imap-pass";

// gtest builds a new fixture object for each test, which gives each its own db_, but runs the two
// static suite methods once. dovecot_ is static for that reason and must be running before
// smtp_account asks it for a port.
class SendOperation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dovecot_ = new Dovecot();
    dovecot_->add_user(kImapUser, kImapPassword);
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }

  // The folder must exist before file() is used: an ofstream does not create directories, and its
  // failed write would pass without an error.
  void SetUp() override { files_ = std::filesystem::path(db_.home()) / "files"; std::filesystem::create_directories(files_); }

  // Returns a row with which a send succeeds, so a test can break or replace single fields and
  // know that the outcome comes from that change. The Resend fields stay unset.
  AccountRow smtp_account(std::int64_t id, const SmtpServer& smtp) {
    AccountRow row;
    row.id = id;
    row.email = "sender@example.org";
    // The comma forces quoting in the From header, so the tests expect "Sender, The" in double
    // quotes before the address.
    row.display_name = "Sender, The";
    row.imap_host = "localhost";
    row.imap_port = dovecot_->imaps_port();
    row.imap_security = "ssl";
    row.imap_username = kImapUser;
    row.imap_password_enc = kImapPassword;
    row.smtp_mode = "smtp";
    row.smtp_host = "localhost";
    row.smtp_port = smtp.starttls_port();
    row.smtp_security = "starttls";
    row.smtp_username = smtp.options().user;
    row.smtp_password_enc = smtp.options().password;
    row.signature_html = "<b>Sig</b>";
    return row;
  }

  static BridgeContext context_for(TestDatabase& db) {
    auto store = open_store(db.database());
    // The gtest ASSERT macros need a function that returns void, so a store that cannot be opened
    // is thrown instead, and gtest reports the exception as a failure of the test.
    if (!store) throw std::runtime_error(store.error());
    return BridgeContext{db.home(), db.database(), "test", std::move(*store), 25};
  }
  BridgeContext context() { return context_for(db_); }

  // Opens a new context for each call and drops it afterwards, so nothing held in a context
  // carries over from one send to the next. Tests that need to reach the store handle, or to keep
  // a session between two calls, build the context themselves.
  static OpResult send_with(TestDatabase& db, SendRequest request) {
    BridgeContext ctx = context_for(db);
    return run_sync(send_email(ctx, std::move(request)));
  }
  OpResult send(SendRequest request) { return send_with(db_, std::move(request)); }

  std::string file(const std::string& name, const std::string& content) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out. Binary mode keeps the bytes exact.
    std::ofstream(files_ / name, std::ios::binary) << content;
    return (files_ / name).string();
  }

  // Callers take back() as the newest message, so they rely on the uids coming in ascending order.
  std::vector<std::uint32_t> sent_uids() { return dovecot_->uids(kImapUser, "Sent"); }

  static Dovecot* dovecot_;
  TestDatabase db_;
  std::filesystem::path files_;
};

Dovecot* SendOperation::dovecot_ = nullptr;

// Sets html and leaves text unset, so the plain text in the log has to be derived from the HTML.
SendRequest request_to(std::vector<std::string> to) {
  SendRequest r;
  r.account = "sender@example.org";
  r.to = std::move(to);
  r.subject = "Quarterly report";
  r.html = "<p>Numbers attached.</p>";
  return r;
}

TEST_F(SendOperation, SmtpSendFilesTheDeliveredBytesLogsAndCountsContacts) {
  SmtpServer smtp;
  db_.add_account(smtp_account(1, smtp));
  db_.add_folder(1, "sent", "Sent");
  auto before = sent_uids();
  // One entry holds two addresses. The operation must split it: the result lists two recipients,
  // and the envelope gets two RCPT commands from it.
  SendRequest r = request_to({"Ann <Ann@Example.org>, b@example.org"});
  r.cc = {"\"Quoted Name\" <q@example.org>"};
  r.bcc = {"hidden@example.org"};
  // The explicit length 3 is needed because the content starts with a NUL byte, at which a plain C
  // string would end.
  r.attachments = {file("a.csv", "x,y\n1,2\n"), file("b.bin", std::string("\0\1\2", 3))};

  auto result = send(r);
  ASSERT_TRUE(result.ok()) << result.error();
  const Json& j = *result;
  EXPECT_EQ(j["sent"], true);
  EXPECT_EQ(j["via"], "smtp");
  EXPECT_EQ(j["from"], "\"Sender, The\" <sender@example.org>");
  EXPECT_EQ(j["to"], Json({"Ann <Ann@Example.org>", "b@example.org"}));
  EXPECT_EQ(j["bcc"], Json({"hidden@example.org"}));
  // messageId is the text of the server's final reply without its status code. It is a different
  // value from internetMessageId, which is the Message-ID header without the angle brackets.
  EXPECT_EQ(j["messageId"], "2.0.0 Ok: queued as VB0001");
  EXPECT_EQ(j["savedToSentFolder"], true);
  ASSERT_TRUE(j["sentLogId"].is_number_integer());
  const std::string id = j["internetMessageId"];
  // 32 characters plus the 12 of "@example.org" make 44.
  EXPECT_EQ(id.size(), 32 + std::string("@example.org").size()) << id;
  EXPECT_EQ(j["notRecorded"], Json::array());

  auto mails = smtp.received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcpt_tos, (std::vector<std::string>{"Ann@Example.org", "b@example.org",
                                                         "q@example.org", "hidden@example.org"}));
  auto after = sent_uids();
  // Must hold before back() is used: with exactly one message added, the last uid belongs to this
  // send.
  ASSERT_EQ(after.size(), before.size() + 1);
  std::uint32_t uid = after.back();
  // Dovecot's maildir keeps bare LF line ends; everything else is the same bytes.
  EXPECT_EQ(dovecot_->message(kImapUser, "Sent", uid), replace_all(mails[0].bytes, "\r\n", "\n"));
  EXPECT_NE(mails[0].bytes.find("\r\nMessage-ID: <" + id + ">\r\n"), std::string::npos);
  auto flags = dovecot_->flags(kImapUser, "Sent", uid);
  // Without this flag the user's own message would show up as unread in Sent.
  EXPECT_NE(std::find(flags.begin(), flags.end(), "\\Seen"), flags.end());

  // The send time differs on each run, so SQL reduces it to a comparison that yields 1 when it
  // holds.
  auto rows = db_.query(
      "SELECT id, account_id, provider_message_id, mode, reply_uid, from_address, to_addresses, "
      "cc_addresses, bcc_addresses, subject, html_body, text_body, attachments_json, imap_appended, "
      "sent_at > 1700000000 FROM sent_log");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::to_string(j["sentLogId"].get<std::int64_t>()));
  // Slots 0 and 11 are copied from the row itself and so match by construction. The id is checked
  // against sentLogId just above, and the derived text right after this comparison. The HTML slot
  // shows how the signature is added: an empty paragraph, then the signature in a paragraph of its
  // own.
  std::vector<std::string> expected = {
      rows[0][0], "1", "2.0.0 Ok: queued as VB0001", "new", "NULL",
      "\"Sender, The\" <sender@example.org>", "Ann <Ann@Example.org>, b@example.org",
      "\"Quoted Name\" <q@example.org>", "hidden@example.org", "Quarterly report",
      "<p>Numbers attached.</p><p></p><p><b>Sig</b></p>", rows[0][11],
      "[{\"filename\":\"a.csv\",\"path\":" + render_compact(Json(r.attachments[0])) +
          "},{\"filename\":\"b.bin\",\"path\":" + render_compact(Json(r.attachments[1])) + "}]",
      "1", "1"};
  EXPECT_EQ(rows[0], expected);
  EXPECT_NE(rows[0][11].find("Sig"), std::string::npos);  // derived text carries the signature

  // The same contact again: count raised, stored name kept when none given.
  auto again = send(request_to({"q@example.org"}));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(db_.query("SELECT email, display_name, interaction_count FROM contacts ORDER BY email"),
            (std::vector<std::vector<std::string>>{{"ann@example.org", "Ann", "1"},
                                                   {"b@example.org", "NULL", "1"},
                                                   {"hidden@example.org", "NULL", "1"},
                                                   {"q@example.org", "Quoted Name", "2"}}));
}

// Both passwords are removed from the row, so this passes just as long as the dry run returns
// before either one is needed.
TEST_F(SendOperation, DryRunTouchesNothingAndNeedsNoTransportSecrets) {
  SmtpServer smtp;
  AccountRow row = smtp_account(1, smtp);
  row.smtp_password_enc.reset();
  row.imap_password_enc.reset();
  db_.add_account(row);
  db_.add_folder(1, "sent", "Sent");
  auto before = sent_uids();
  SendRequest r = request_to({"a@example.org"});
  r.dry_run = true;
  r.attachments = {file("n.txt", "n")};
  auto result = send(r);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["dryRun"], true);
  EXPECT_EQ((*result)["sent"], false);
  // Names the folder from the account's folder table. Dovecot cannot have been asked, as there is
  // no IMAP password.
  EXPECT_EQ((*result)["wouldSaveToSent"], "Sent");
  EXPECT_EQ((*result)["attachments"], Json({r.attachments[0]}));
  EXPECT_TRUE(smtp.received().empty());
  EXPECT_EQ(sent_uids(), before);
  EXPECT_TRUE(db_.query("SELECT * FROM sent_log").empty());
  EXPECT_TRUE(db_.query("SELECT * FROM contacts").empty());
}

// Each account lacks one thing its transport needs. A real send must name that thing, and a dry
// run of the same request must succeed, which fixes the order: request checks, dry-run return,
// transport checks.
TEST_F(SendOperation, TransportChecksComeAfterTheDryRunPoint) {
  SmtpServer smtp;
  AccountRow no_host = smtp_account(1, smtp);
  no_host.email = "nohost@example.org";
  no_host.smtp_host.reset();
  AccountRow no_port = smtp_account(2, smtp);
  no_port.email = "noport@example.org";
  no_port.smtp_port.reset();
  AccountRow no_password = smtp_account(3, smtp);
  no_password.email = "nopass@example.org";
  no_password.smtp_password_enc = "";
  AccountRow no_key = smtp_account(4, smtp);
  no_key.email = "nokey@example.org";
  // Switching the mode is enough to break this row, because smtp_account sets no Resend key.
  no_key.smtp_mode = "resend";
  for (const auto& row : {no_host, no_port, no_password, no_key}) db_.add_account(row);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"nohost@example.org", "SMTP host missing for nohost@example.org"},
      {"noport@example.org", "SMTP port missing for noport@example.org"},
      {"nopass@example.org", "no SMTP password stored for nopass@example.org"},
      {"nokey@example.org", "no Resend API key stored for nokey@example.org"},
  };
  for (const auto& [account, message] : cases) {
    SendRequest r = request_to({"a@example.org"});
    r.account = account;
    auto result = send(r);
    ASSERT_FALSE(result.ok()) << account;
    EXPECT_EQ(result.error(), message);
    r.dry_run = true;
    EXPECT_TRUE(send(r).ok()) << account;
  }
  // Combines two faults to show which is found first: this account has no SMTP host, yet the
  // attachment is what gets reported.
  SendRequest missing = request_to({"a@example.org"});
  missing.account = "nohost@example.org";
  // A directory exists but is not a regular file, and it is reported as not found.
  missing.attachments = {files_.string()};
  EXPECT_EQ(send(missing).error(), "attachment not found: " + files_.string());
  EXPECT_TRUE(smtp.received().empty());
  EXPECT_TRUE(db_.query("SELECT * FROM sent_log").empty());
}

TEST_F(SendOperation, BookkeepingFailuresNeverFailASentMessage) {
  // This variant accepts the message with a final reply that has no text, hence the null messageId
  // below.
  SmtpServer smtp({.variant = "empty-reply"});
  db_.add_account(smtp_account(1, smtp));
  // Dovecot has no such mailbox, so filing the Sent copy fails after delivery.
  db_.add_folder(1, "sent", "No Such Folder");
  db_.exec("DROP TABLE sent_log");
  auto result = send(request_to({"Ann <ann@example.org>"}));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["sent"], true);
  EXPECT_EQ((*result)["messageId"], nullptr);
  EXPECT_EQ((*result)["savedToSentFolder"], false);
  EXPECT_EQ((*result)["sentLogId"], nullptr);
  // The refused Sent copy is not listed here: when the outcome is known, savedToSentFolder false
  // says it. The contact is still counted although the log row could not be written.
  EXPECT_EQ((*result)["notRecorded"], Json({"sent_log row: no such table: sent_log"}));
  EXPECT_EQ(smtp.received().size(), 1u);
  EXPECT_EQ(db_.query("SELECT email, interaction_count FROM contacts"),
            (std::vector<std::vector<std::string>>{{"ann@example.org", "1"}}));
}

using Rows = std::vector<std::vector<std::string>>;

// Each write that fails is named in notRecorded; everything else is still
// written, and the send itself never fails.
TEST_F(SendOperation, BookkeepingThatCannotBeWrittenIsReported) {
  // One way to break the database, with what must be reported and what must still be in the tables
  // afterwards.
  struct Case {
    std::string name;
    std::string setup;
    Json not_recorded;
    Rows log;  // imap_appended of each sent_log row
    Rows contacts;
  };
  const Rows both = {{"ann@example.org"}, {"bob@example.org"}};
  // The triggers differ in how far they undo. RAISE(ABORT) reverts just the failing statement, so
  // in the second case the log row and Ann stay. RAISE(ROLLBACK) ends the whole transaction, so in
  // the third case neither row nor contacts are left and one entry names both. In the last case
  // the row exists but its later update fails.
  const std::vector<Case> cases = {
      {"contacts table missing", "DROP TABLE contacts",
       Json({"contacts: no such table: contacts"}), {{"1"}}, {}},
      {"one contact refused",
       "CREATE TRIGGER t BEFORE INSERT ON contacts WHEN NEW.email = 'bob@example.org' "
       "BEGIN SELECT RAISE(ABORT, 'bob is blocked'); END",
       Json({"contact bob@example.org: bob is blocked"}), {{"1"}}, {{"ann@example.org"}}},
      {"the row rolls the transaction back",
       "CREATE TRIGGER t BEFORE INSERT ON sent_log BEGIN SELECT RAISE(ROLLBACK, 'disk is full'); END",
       Json({"sent_log row and contacts: disk is full"}), {}, {}},
      {"the appended mark refused",
       "CREATE TRIGGER t BEFORE UPDATE ON sent_log BEGIN SELECT RAISE(ABORT, 'row is frozen'); END",
       Json({"imap_appended on sent_log row 1: row is frozen"}), {{"0"}}, both},
  };
  SmtpServer smtp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setup damages the schema, so each case gets its own database instead of db_.
    TestDatabase db;
    db.add_account(smtp_account(1, smtp));
    db.add_folder(1, "sent", "Sent");
    // Runs after the account and folder are in place, so that the fault meets the send and not the
    // seeding.
    db.exec(c.setup);
    auto result = send_with(db, request_to({"Ann <ann@example.org>", "bob@example.org"}));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["sent"], true);
    // Also true when the appended mark was refused: the result tells what the mail server did,
    // even where the row still says 0.
    EXPECT_EQ((*result)["savedToSentFolder"], true);
    EXPECT_EQ((*result)["notRecorded"], c.not_recorded);
    EXPECT_EQ((*result)["sentLogId"].is_null(), c.log.empty());
    EXPECT_EQ(db.query("SELECT imap_appended FROM sent_log"), c.log);
    // In the first case there is no contacts table left to query.
    if (c.setup.find("DROP TABLE contacts") == std::string::npos) {
      EXPECT_EQ(db.query("SELECT email FROM contacts ORDER BY email"), c.contacts);
    }
  }
}

// With the database locked by the desktop client for the whole send, the
// row and every contact share one busy wait, and the result says what is
// missing.
TEST_F(SendOperation, ABusyDatabaseCostsOneWaitAndIsReported) {
  SmtpServer smtp;
  db_.add_account(smtp_account(1, smtp));
  db_.add_folder(1, "sent", "Sent");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db_.database().c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, without any change being made. Other connections
  // can still read, so the send finds its account, but their writes get SQLITE_BUSY.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  // Built here and not through send(), because the busy handler has to be set on the very
  // connection that send_email will use.
  BridgeContext ctx = context();
  int waits = 0;
  // A connection has one busy handler, so this replaces any timeout set on it. SQLite passes the
  // number of earlier calls for the same lock, so counting attempt 0 counts waits and not retries.
  sqlite3_busy_handler(
      ctx.store.handle(),
      [](void* count, int attempt) {
        if (attempt == 0) ++*static_cast<int*>(count);
        sqlite3_sleep(1);
        // Attempts 0, 1 and 2 ask for a retry and attempt 3 gives up, so one wait costs about four
        // short sleeps.
        return attempt < 3 ? 1 : 0;
      },
      &waits);
  auto result = run_sync(send_email(
      ctx, request_to({"a@example.org", "b@example.org", "c@example.org", "d@example.org"})));
  // The lock is released before the first ASSERT, which could leave the test early with the
  // connection still open.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["sent"], true);
  EXPECT_EQ((*result)["savedToSentFolder"], true);
  EXPECT_EQ((*result)["sentLogId"], nullptr);
  EXPECT_EQ((*result)["notRecorded"], Json({"sent_log row and contacts: database is locked"}));
  // If the row and each of the four contacts waited separately, this would be 5.
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(smtp.received().size(), 1u);
  EXPECT_TRUE(db_.query("SELECT * FROM sent_log").empty());
  EXPECT_TRUE(db_.query("SELECT * FROM contacts").empty());
}

// A Sent copy that hangs after delivery: the row and the contacts are
// already written (imap_appended 0) while it hangs, so a caller that gives
// up still finds the send recorded.
TEST_F(SendOperation, TheSendIsRecordedBeforeTheSentCopyIsFiled) {
  SmtpServer smtp;
  // Held by pointer so that the test can destroy the server while a client is still waiting on it.
  auto imap = std::make_unique<FakeImap>(FakeImap::Options{
      .script =
          [](const FakeImap::Command& c) {
            return c.name == "APPEND" ? FakeImap::Reply::stall() : FakeImap::standard_reply(c);
          },
      .tls = true});
  AccountRow row = smtp_account(1, smtp);
  row.imap_port = imap->port();
  row.imap_username = "stalled-append";
  db_.add_account(row);
  db_.add_folder(1, "sent", "Sent");

  // Written by the sender thread and read after join(), so it needs no lock.
  std::optional<OpResult> result;
  // send() blocks while the APPEND hangs, so it runs on its own thread and this one looks at the
  // database meanwhile.
  std::thread sender([&] { result = send(request_to({"Ann <ann@example.org>"})); });
  // Bounds the polling, so an APPEND that does not arrive becomes a failed check and not an
  // endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto append_arrived = [&] {
    for (const auto& c : imap->commands()) {
      if (c.name == "APPEND") return true;
    }
    return false;
  };
  while (!append_arrived() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // EXPECT and not ASSERT from here up to join(): an early return would destroy a joinable
  // std::thread, which terminates the whole program.
  EXPECT_TRUE(append_arrived());
  EXPECT_EQ(db_.query("SELECT imap_appended FROM sent_log"), Rows{{"0"}});
  EXPECT_EQ(db_.query("SELECT email, interaction_count FROM contacts"),
            (Rows{{"ann@example.org", "1"}}));

  imap.reset();  // the append's connection ends without an answer, and the server is gone
  sender.join();
  ASSERT_TRUE(result && result->ok()) << (result ? result->error() : "no result");
  EXPECT_EQ((**result)["savedToSentFolder"], false);
  const Json& unknown = (**result)["notRecorded"];
  ASSERT_EQ(unknown.size(), 1u);
  // A position of 0 means the text starts with this prefix; the cause after it is left open.
  // Losing the answer differs from a refusal: the server may have stored the copy, so the doubt is
  // reported in words.
  EXPECT_EQ(unknown[0].get<std::string>().rfind("Sent copy: outcome unknown: ", 0), 0u) << unknown;
  EXPECT_TRUE((**result)["sentLogId"].is_number_integer());
  EXPECT_EQ(db_.query("SELECT imap_appended FROM sent_log"), Rows{{"0"}});
}

// The connection to the IMAP server drops around the APPEND of the Sent
// copy, on a session an earlier call left in the pool (as in the MCP
// server): the bridge files exactly one copy when the server may have
// stored it, and says what it knows.
TEST_F(SendOperation, ACutAppendNeverFilesTwoCopies) {
  // at picks whether the cut comes at the command or at its reply, and forward whether that piece
  // is still passed on before the connection drops.
  struct Case {
    const char* name;
    FaultProxy::At at;
    bool forward;
  };
  const Case cases[] = {
      // The server never saw the APPEND, and the message was not sent: it
      // is appended again on a new connection.
      {"command lost", FaultProxy::At::Command, false},
      // Stored, but the answer was lost: found on a second look.
      {"answer lost", FaultProxy::At::Reply, false},
      {"after the answer", FaultProxy::At::Reply, true},
  };
  SmtpServer smtp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the account goes through the proxy. The checks read Dovecot directly, so the fault
    // cannot disturb them.
    FaultProxy proxy(dovecot_->imaps_port(), FaultProxy::Fault{"APPEND", c.at, c.forward});
    TestDatabase db;
    AccountRow row = smtp_account(1, smtp);
    row.imap_port = proxy.port();
    db.add_account(row);
    db.add_folder(1, "sent", "Sent");
    BridgeContext ctx = context_for(db);
    // Leaves a logged-in session in this context's pool, and the send must use the same ctx to
    // pick it up.
    ASSERT_TRUE(run_sync(list_folders(ctx, "sender@example.org")).ok());
    const auto before = sent_uids();
    auto result = run_sync(send_email(ctx, request_to({"a@example.org"})));
    // Without this check a case could pass because the cut did not happen.
    EXPECT_TRUE(proxy.fired());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["savedToSentFolder"], true);
    EXPECT_EQ((*result)["notRecorded"], Json::array());
    EXPECT_EQ(db.query("SELECT imap_appended FROM sent_log"), (Rows{{"1"}}));
    const auto after = sent_uids();
    // In the "answer lost" case a blind retry would give two more messages, and giving up in the
    // "command lost" case would give none.
    ASSERT_EQ(after.size(), before.size() + 1);
    const std::string copy = dovecot_->message(kImapUser, "Sent", after.back());
    EXPECT_NE(copy.find((*result)["internetMessageId"].get<std::string>()), std::string::npos);
  }
}

TEST_F(SendOperation, RefusedDeliveryRecordsNothing) {
  SmtpServer smtp({.variant = "refuse-rcpt"});
  db_.add_account(smtp_account(1, smtp));
  db_.add_folder(1, "sent", "Sent");
  auto before = sent_uids();
  auto result = send(request_to({"ok@example.org", "refused@example.org"}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("smtp: send: RCPT TO <refused@example.org> refused: 550", 0), 0u)
      << result.error();
  EXPECT_EQ(sent_uids(), before);
  EXPECT_TRUE(db_.query("SELECT * FROM sent_log").empty());
  EXPECT_TRUE(db_.query("SELECT * FROM contacts").empty());
}

TEST_F(SendOperation, ResendSendUsesTheResendSenderAndFilesAFreshCopy) {
  ResendServer resend("ok", "re_key");
  setenv("VORNEL_RESEND_BASE_URL", resend.base_url().c_str(), 1);
  // The account keeps complete SMTP settings pointing here, so the empty mailbox at the end shows
  // that the mode alone chose the transport.
  SmtpServer unused;
  AccountRow row = smtp_account(1, unused);
  row.smtp_mode = "resend";
  row.resend_api_key_enc = "re_key";
  // Replaces both the address and the display name of the account, in the request as well as in
  // the filed copy.
  row.resend_from_address = "News <news@example.org>";
  db_.add_account(row);
  db_.add_folder(1, "sent", "Sent");
  auto before = sent_uids();
  auto result = send(request_to({"a@example.org"}));
  // Cleared before the first ASSERT, since an early return would leave the variable set for later
  // tests in this process.
  unsetenv("VORNEL_RESEND_BASE_URL");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["via"], "resend");
  EXPECT_EQ((*result)["from"], "News <news@example.org>");
  EXPECT_EQ((*result)["messageId"], "4ef9a417-02e9-4d39-ad75-9611e0fcc33c");
  EXPECT_EQ((*result)["savedToSentFolder"], true);
  ASSERT_EQ(resend.requests().size(), 1u);
  EXPECT_NE(resend.requests()[0].body.find(R"("from":"News <news@example.org>")"), std::string::npos);
  // The service is given the Message-ID that the Sent copy carries.
  const std::string id = (*result)["internetMessageId"];
  EXPECT_NE(resend.requests()[0].body.find(R"("headers":{"Message-ID":"<)" + id + R"(>"})"),
            std::string::npos) << resend.requests()[0].body;
  auto after = sent_uids();
  ASSERT_EQ(after.size(), before.size() + 1);
  std::string copy = dovecot_->message(kImapUser, "Sent", after.back());
  EXPECT_NE(copy.find("From: News <news@example.org>"), std::string::npos);
  EXPECT_NE(copy.find("\nMessage-ID: <" + id + ">\n"), std::string::npos) << copy;
  EXPECT_EQ(db_.query("SELECT provider_message_id, imap_appended FROM sent_log"),
            (std::vector<std::vector<std::string>>{{"4ef9a417-02e9-4d39-ad75-9611e0fcc33c", "1"}}));
  EXPECT_TRUE(unused.received().empty());
}

TEST_F(SendOperation, NonAsciiMessageReadsBackUnchanged) {
  SmtpServer smtp;
  AccountRow row = smtp_account(1, smtp);
  row.display_name = "J\xc3\xb6rg M\xc3\xbcller";
  // The implicit TLS listener goes with security "ssl"; the two fields have to be changed
  // together.
  row.smtp_port = smtp.implicit_port();
  row.smtp_security = "ssl";
  db_.add_account(row);
  db_.add_folder(1, "sent", "Sent");
  SendRequest r;
  r.account = "sender@example.org";
  // The literal is split because a hex escape takes in all hex digits that follow, and the b and e
  // of "berg" are such digits. The subject is split before its "e" for the same reason.
  r.to = {"Zo\xc3\xab \xc3\x85" "berg <zoe@example.org>"};
  r.subject = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac";
  // 1200 characters exceed the 998 that a mail line may hold, so the text has to be encoded for
  // transport and joined again when read.
  r.text = "H\xc3\xa9llo \xe2\x82\xac\n" + std::string(1200, 'x') + "\nEnd";
  r.attachments = {file("r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.pdf", "%PDF-1.4")};
  auto sent = send(r);
  ASSERT_TRUE(sent.ok()) << sent.error();
  ASSERT_EQ((*sent)["savedToSentFolder"], true);
  // Valid because the ASSERT above has established that this send filed a copy.
  std::uint32_t uid = sent_uids().back();

  BridgeContext ctx = context();
  auto read = run_sync(read_message(ctx, "sender@example.org", "Sent", uid, 20000));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ((*read)["subject"], r.subject);
  EXPECT_EQ((*read)["from"], "J\xc3\xb6rg M\xc3\xbcller <sender@example.org>");
  EXPECT_EQ((*read)["to"], r.to[0]);
  // The text comes back exactly as given, although the account has an HTML signature.
  EXPECT_EQ((*read)["text"], *r.text);
  ASSERT_EQ((*read)["attachments"].size(), 1u);
  EXPECT_EQ((*read)["attachments"][0]["filename"], "r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.pdf");
  // "%PDF-1.4" is 8 bytes. The size is that of the decoded file; its base64 form would take 12
  // characters.
  EXPECT_EQ((*read)["attachments"][0]["size"], 8);
}

}  // namespace
}  // namespace vb
