#include "actions/compose.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "parser/text.h"

namespace vb {
namespace {

// A database path whose folder does not exist, for tests that do not
// attach anything from near it.
const std::filesystem::path kNoDatabase = "/nonexistent-vb-folder/vornel.db";

SendRequest valid_request() {
  SendRequest r;
  r.account = "me@x.org";
  r.to = {"a@x.org"};
  r.subject = "Hi";
  r.text = "body";
  return r;
}

TEST(FlattenRecipients, SplitsAtCommasTrimsAndDropsEmptyPieces) {
  EXPECT_EQ(flatten_recipients({"a@x, b@y", " ,\u3000, ", "c@z;d@w", "Ann <ann@x>"}),
            (std::vector<std::string>{"a@x", "b@y", "c@z;d@w", "Ann <ann@x>"}));
  EXPECT_EQ(flatten_recipients({"a@x", "a@x"}).size(), 2u);  // duplicates stay
  EXPECT_TRUE(flatten_recipients({" , ,"}).empty());
}

TEST(CheckRequest, ReportsTheFirstFailingCheckInOrder) {
  auto with = [](auto change) {
    SendRequest r = valid_request();
    change(r);
    return flatten_request(r);
  };
  std::vector<std::string> thirty(30, "no-at-sign");
  struct Case {
    SendRequest request;
    std::optional<std::string> message;
  };
  std::vector<Case> cases = {
      {with([](SendRequest&) {}), std::nullopt},
      {with([](SendRequest& r) { r.to = {" , "}; }), "no recipients \u2014 `to` is required"},
      {with([&](SendRequest& r) { r.to = thirty; }),
       "30 recipients exceeds the safety limit of 25 (raise it with --max-recipients if this is "
       "deliberate)"},
      {with([](SendRequest& r) { r.to = std::vector<std::string>(24, "a@x"); r.cc = {"b@x"}; }),
       std::nullopt},
      {with([](SendRequest& r) { r.bcc = {"Ann <ann.example.org>"}; }),
       "Ann <ann.example.org> is not an e-mail address"},
      {with([](SendRequest& r) { r.to = {"a@x, nobody"}; r.cc = {"bad"}; }),
       "nobody is not an e-mail address"},
      {with([](SendRequest& r) { r.subject = "   "; }), "subject is required"},
      {with([](SendRequest& r) { r.subject = " Hi "; }), std::nullopt},
      {with([](SendRequest& r) { r.text.reset(); }), "nothing to send \u2014 provide html or text"},
      {with([](SendRequest& r) { r.text.reset(); r.html = ""; }), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(check_request(cases[i].request, 25), cases[i].message) << "case " << i;
  }
  SendRequest many = valid_request();
  many.to = {"a@x,b@x,c@x"};
  many.cc = {"d@x"};
  many.bcc = {"e@x"};
  many = flatten_request(many);
  EXPECT_FALSE(check_request(many, 5).has_value());
  EXPECT_EQ(check_request(many, 4),
            "5 recipients exceeds the safety limit of 4 (raise it with --max-recipients if this is "
            "deliberate)");
}

TEST(FromMailbox, QuotesOnlyNamesThatNeedIt) {
  struct Case {
    std::optional<std::string> name;
    std::string expected;
  };
  std::vector<Case> cases = {
      {std::nullopt, "me@x.org"},
      {"", "me@x.org"},
      {" \t", "me@x.org"},
      {"me@x.org", "me@x.org"},
      {"ME@x.org", "\"ME@x.org\" <me@x.org>"},
      {"  Ann Lee ", "Ann Lee <me@x.org>"},
      {"Lee, Ann", "\"Lee, Ann\" <me@x.org>"},
      {"Ann \"AL\" Lee", "\"Ann \\\"AL\\\" Lee\" <me@x.org>"},
      {"back\\slash", "\"back\\\\slash\" <me@x.org>"},
      {"J\xc3\xb6rg", "J\xc3\xb6rg <me@x.org>"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_mailbox(c.name, "me@x.org"), c.expected);
}

TEST(AttachmentFilename, TakesTheLastComponentAfterEitherSeparator) {
  EXPECT_EQ(attachment_filename("C:\\docs\\report.pdf"), "report.pdf");
  EXPECT_EQ(attachment_filename("/tmp/a/b.txt"), "b.txt");
  EXPECT_EQ(attachment_filename("mixed/dir\\name.bin"), "name.bin");
  EXPECT_EQ(attachment_filename("plain.txt"), "plain.txt");
  EXPECT_EQ(attachment_filename("bad\xff.txt"), "bad\xef\xbf\xbd.txt");
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("vb-compose-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name, const std::string& content = "x") const {
    std::filesystem::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << content;
    return (path / name).string();
  }
};

TEST(Compose, AppliesSignatureAndDerivesText) {
  Account account;
  account.email = "me@x.org";
  account.signature_html = "<b>Me</b>";
  SendRequest r = valid_request();
  r.text.reset();
  r.html = "<p>Hello</p>";

  auto m = compose(r, account, kNoDatabase);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->html, "<p>Hello</p><p></p>" + signature_fragment("<b>Me</b>"));
  EXPECT_EQ(m->text, html_to_text(*m->html));
  EXPECT_NE(m->text->find("Me"), std::string::npos);

  r.append_signature = false;
  m = compose(r, account, kNoDatabase);
  EXPECT_EQ(m->html, "<p>Hello</p>");
  EXPECT_EQ(m->text->find("Me"), std::string::npos);

  r.append_signature = true;
  r.text = "typed text";  // used unchanged; the signature goes into the HTML only
  m = compose(r, account, kNoDatabase);
  EXPECT_EQ(m->text, "typed text");
  EXPECT_NE(m->html->find("<b>Me</b>"), std::string::npos);

  account.signature_html = " \n \n";
  m = compose(r, account, kNoDatabase);
  EXPECT_EQ(m->html, "<p>Hello</p>");

  r.html.reset();  // text only: no signature anywhere
  account.signature_html = "<b>Me</b>";
  m = compose(r, account, kNoDatabase);
  EXPECT_FALSE(m->html.has_value());
  EXPECT_EQ(m->text, "typed text");
}

TEST(Compose, ChoosesTheSenderByMode) {
  Account account;
  account.email = "me@x.org";
  account.display_name = "Me Myself";
  account.resend_from_address = "News <news@x.org>";
  SendRequest r = valid_request();
  EXPECT_EQ(compose(r, account, kNoDatabase)->from, "Me Myself <me@x.org>");  // smtp ignores the resend sender
  account.smtp_mode = "resend";
  EXPECT_EQ(compose(r, account, kNoDatabase)->from, "News <news@x.org>");
  account.resend_from_address = "";
  EXPECT_EQ(compose(r, account, kNoDatabase)->from, "");
  account.resend_from_address.reset();
  EXPECT_EQ(compose(r, account, kNoDatabase)->from, "Me Myself <me@x.org>");
}

TEST(Compose, CollectsAttachmentsAndRefusesWhatIsNotAFile) {
  TempDir dir;
  std::string first = dir.file("one/report.pdf");
  std::string second = dir.file("two/report.pdf");
  Account account;
  account.email = "me@x.org";
  SendRequest r = valid_request();
  r.attachments = {first, second};
  auto m = compose(r, account, kNoDatabase);
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->attachments.size(), 2u);
  EXPECT_EQ(m->attachments[0].filename, "report.pdf");
  EXPECT_EQ(m->attachments[1].filename, "report.pdf");
  EXPECT_EQ(m->attachments[1].path, second);

  for (std::string bad : {(dir.path / "one").string(), (dir.path / "missing.txt").string(),
                          std::string(" ") + first}) {
    r.attachments = {first, bad};
    auto failed = compose(r, account, kNoDatabase);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "attachment not found: " + bad);
  }
}

TEST(Compose, RefusesFilesInsideTheDataFolderHoweverNamed) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path database = dir.file("data/vornel.db");
  dir.file("data/keys/token.bin");
  const std::string outside = dir.file("data-old/notes.txt");  // shares the folder's name as text
  fs::create_directories(dir.path / "links");
  try {
    fs::create_symlink(database, dir.path / "links/db-link");
    fs::create_directory_symlink(dir.path / "data", dir.path / "links/folder-link");
    fs::create_symlink(outside, dir.path / "links/outside-link");
    fs::create_hard_link(database, dir.path / "links/db-hardlink");
  } catch (const fs::filesystem_error& e) {
    GTEST_SKIP() << "this file system cannot make links: " << e.what();
  }
  // Relative to the working directory, through a folder outside and back.
  const std::string dotted =
      (fs::relative(dir.path / "data-old", fs::current_path()) / ".." / "data" / "vornel.db")
          .string();
  ASSERT_NE(dotted.find(".."), std::string::npos);

  Account account;
  account.email = "me@x.org";
  SendRequest r = valid_request();
  struct Case {
    std::string path;
    bool refused;
  };
  const std::vector<Case> cases = {
      {database.string(), true},
      {(dir.path / "data/keys/token.bin").string(), true},
      {(dir.path / "links/db-link").string(), true},
      {(dir.path / "links/folder-link/keys/token.bin").string(), true},
      {(dir.path / "links/db-hardlink").string(), true},
      {(dir.path / "data/keys/../vornel.db").string(), true},
      {dotted, true},
      {outside, false},
      {(dir.path / "links/outside-link").string(), false},
  };
  for (const auto& c : cases) {
    r.attachments = {outside, c.path};
    auto m = compose(r, account, database);
    if (c.refused) {
      ASSERT_FALSE(m.ok()) << c.path;
      EXPECT_EQ(m.error(), "refusing to attach " + c.path + ": it is inside Vornel's data folder");
    } else {
      EXPECT_TRUE(m.ok()) << c.path;
    }
  }
}

TEST(RenderDryRun, ShowsTheComposedMessage) {
  Account account;
  account.email = "me@x.org";
  account.smtp_mode = "smtp";
  OutgoingMessage m;
  m.from = "me@x.org";
  m.to = {"a@x.org"};
  m.subject = " S ";
  m.text = "t";
  m.attachments = {{"f.txt", "C:\\dir\\f.txt"}};
  Json j = render_dry_run(m, account, std::nullopt);
  EXPECT_EQ(render_compact(j),
            R"({"account":"me@x.org","attachments":["C:\\dir\\f.txt"],"bcc":[],"cc":[],)"
            R"("dryRun":true,"from":"me@x.org","html":null,"sent":false,"subject":" S ",)"
            R"("text":"t","to":["a@x.org"],"via":"smtp","wouldSaveToSent":null})");
  EXPECT_EQ(render_dry_run(m, account, "Sent Items")["wouldSaveToSent"], "Sent Items");
}

}  // namespace
}  // namespace vb
