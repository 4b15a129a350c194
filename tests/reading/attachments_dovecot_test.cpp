// Saving and reading attachments against a real Dovecot: what lands on disk
// (bytes, names, nothing else), that the index matches reading's list, and
// in the server's record of commands that only the structure and the chosen
// parts were fetched, without setting \Seen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../organise/mail_account.h"
#include "../support/loopback_server.h"
#include "../support/process.h"
#include "../support/run_bridge.h"
#include "actions/attachments.h"
#include "actions/reading.h"
#include "attachment_messages.h"
#include "common/text.h"

namespace vb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Digests the bytes in one call and writes them as lower-case hex. For SHA-256, EVP_Digest sets
// length to 32, so the result has 64 characters. %02x keeps leading zeros, as byte 0x0a gives
// "0a", and hex has room for two digits and the terminating NUL.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// Binary mode brings line endings through unchanged. A file that can't be opened gives an empty
// string rather than an error, so a missing file fails a comparison with non-empty bytes.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists one level only, subfolders included, with the names sorted because directory_iterator
// promises no order. A folder that doesn't exist makes the iterator throw.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// A folder of its own under /tmp, removed afterwards.
class TempFolder {
 public:
  // mkdtemp replaces the X's in place, so the pattern has to be a writable string. Tests save into
  // a subfolder, so that a file landing one level too high shows up in root() instead of getting
  // lost in /tmp.
  TempFolder() {
    std::string pattern = "/tmp/vbatt-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directory(root_ / "into");
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root() const { return root_; }
  fs::path into() const { return root_ / "into"; }

 private:
  fs::path root_;
};

AttachmentChoice by_index(std::uint32_t index) { return {AttachmentChoice::By::Index, index, ""}; }
AttachmentChoice by_name(std::string name) {
  return {AttachmentChoice::By::Name, 0, std::move(name)};
}
AttachmentChoice every() { return {AttachmentChoice::By::All, 0, ""}; }

// A user on the shared Dovecot with raw messages and the attachment calls.
class AttachmentAccount : public MailAccount {
 public:
  AttachmentAccount() : MailAccount(shared_dovecot(true, true)) {}

  std::uint32_t put(const std::string& message) {
    return deliver_raw("INBOX", message);
  }
  OpResult save(std::uint32_t uid, AttachmentChoice choice, const fs::path& into,
                const std::string& folder = "INBOX") {
    return run_op(save_attachment(context(), email(), folder, uid, std::move(choice),
                                  into.string()));
  }
  OpResult text(std::uint32_t uid, AttachmentChoice choice, std::uint32_t max_chars = 20000) {
    return run_op(read_attachment(context(), email(), "INBOX", uid, std::move(choice),
                                  max_chars));
  }
  // The FETCH commands sent since the last call.
  std::vector<std::string> new_fetches() {
    // commands() gives the whole record, so seen_ remembers how much of it earlier calls looked
    // at. Calling this and dropping the result marks everything so far as seen, which the tests do
    // just before the step they want to measure.
    const auto all = commands();
    std::vector<std::string> out;
    for (std::size_t i = seen_; i < all.size(); ++i) {
      if (all[i].find("FETCH") != std::string::npos) out.push_back(all[i]);
    }
    seen_ = all.size();
    return out;
  }

 private:
  std::size_t seen_ = 0;
};

// Takes the list that read_message reports as the reference, then saves each index alone and
// compares the result with that list, the file on disk and the commands sent. Later steps count on
// the files left by earlier ones, since name collisions decide the numbers in the saved names.
TEST(SaveAttachmentOnServer, EachIndexOfTheReadListSavesThatPartAlone) {
  AttachmentAccount account;
  TempFolder folder;
  const std::uint32_t uid = account.put(nested_message());
  auto read = run_op(read_message(account.context(), account.email(), "INBOX", uid, 100));
  ASSERT_TRUE(read.ok()) << read.error();
  const auto expected = nested_attachments();
  ASSERT_EQ(read->at("attachments").size(), expected.size());
  // A file of the PDF's name is already there and must stay as it is.
  std::ofstream(folder.into() / expected[1].file_name) << "mine";
  // Drops the fetches made by read_message, so the first pass of the loop sees only those of its
  // own save.
  account.new_fetches();

  // IMAP section numbers for indexes 0 to 4 of the nested message: index 0 lies deeper, as the
  // second child of part 1.2, while the others are top-level parts 2 to 5.
  const std::vector<std::string> sections = {"1.2.2", "2", "3", "4", "5"};
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    auto saved = account.save(uid, by_index(i), folder.into());
    ASSERT_TRUE(saved.ok()) << i << ": " << saved.error();
    ASSERT_EQ(saved->at("saved").size(), 1u);
    const Json& file = saved->at("saved").at(0);
    const Json& listed = read->at("attachments").at(i);
    std::string name = expected[i].file_name;
    // The PDF's name is taken by the file written above, so the copy gets " (1)" before its
    // extension.
    if (i == 1) name = "R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC (1).pdf";
    EXPECT_EQ(file.at("path"), (folder.into() / name).string()) << i;
    EXPECT_EQ(file.at("index"), i);
    // The reported filename stays the one in the message even when the path carries a number.
    EXPECT_EQ(file.at("filename"), listed.at("filename")) << i;
    EXPECT_EQ(file.at("contentType"), expected[i].content_type) << i;
    EXPECT_EQ(file.at("contentType"), listed.at("contentType")) << i;
    EXPECT_EQ(file.at("size"), expected[i].bytes.size()) << i;
    EXPECT_EQ(file.at("size"), listed.at("size")) << i;
    EXPECT_EQ(file.at("sha256"), sha256_hex(expected[i].bytes)) << i;
    EXPECT_TRUE(file_bytes(folder.into() / name) == expected[i].bytes) << i;
    EXPECT_EQ(saved->at("directory"), folder.into().string());
    // The structure, then that part: never the whole message, never without PEEK.
    EXPECT_EQ(account.new_fetches(),
              (std::vector<std::string>{"UID FETCH " + std::to_string(uid) + " (BODYSTRUCTURE)",
                                        "UID FETCH " + std::to_string(uid) + " BODY.PEEK[" +
                                            sections[i] + "]"}))
        << i;
  }
  EXPECT_EQ(file_bytes(folder.into() / expected[1].file_name), "mine");
  EXPECT_EQ(names_in(folder.into()).size(), expected.size() + 1);  // no temporary files left
  EXPECT_EQ(account.flags("INBOX", uid), std::vector<std::string>{});

  // By name, and all at once: the same parts again, numbered beside the first.
  auto named = account.save(uid, by_name("caf\xC3\xA9.txt"), folder.into());
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(named->at("saved").at(0).at("index"), 3);
  auto all = account.save(uid, every(), folder.into());
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->at("saved").size(), expected.size());
  // The loop took café.txt and the save by name took café (1).txt, so this third copy is number 2.
  EXPECT_EQ(all->at("saved").at(3).at("path"), (folder.into() / "caf\xC3\xA9 (2).txt").string());
  // Six files after the loop, counting the one that was there before, then one more by name and
  // five from saving all: 12, which is 2 * 5 + 2.
  EXPECT_EQ(names_in(folder.into()).size(), 2 * expected.size() + 2);
}

// Puts all cases into one message and saves them in one call, so they share a folder and their
// order matters: names that reduce to the same thing are numbered in turn.
TEST(SaveAttachmentOnServer, HostileNamesStayPlainNamesInTheFolder) {
  AttachmentAccount account;
  TempFolder folder;
  std::string long_name;  // 300 bytes of UTF-8
  // 148 characters of two bytes each make 296 bytes, and ".pdf" brings the name to 300. The saved
  // name keeps the extension and 98 whole characters: 98 * 2 + 4 = 200 bytes, with no character
  // split.
  for (int i = 0; i < 148; ++i) long_name += "%C3%A9";
  std::string cut;
  for (int i = 0; i < 98; ++i) cut += "\xC3\xA9";
  struct Case {
    std::string disposition;
    std::string saved_as;
  };
  const std::vector<Case> cases = {
      {"filename=\"../../x\"", "x"},
      {"filename=\"..\\\\x\"", "x (1)"},
      {"filename=\"C:\\\\x\"", "x (2)"},
      {"filename=\"/etc/passwd\"", "passwd"},
      {"filename=\"CON.txt\"", "_CON.txt"},
      {"filename*=UTF-8''a%00b", "a"},
      {"filename*=UTF-8''" + long_name + ".pdf", cut + ".pdf"},
      {"filename=\"\"", "attachment-7.pdf"},
      {"filename*=UTF-8''tab%09here%0D%0A", "tabhere"},
  };
  std::vector<std::string> dispositions;
  for (const auto& c : cases) dispositions.push_back(c.disposition);
  const std::uint32_t uid = account.put(named_parts_message(dispositions));

  auto saved = account.save(uid, every(), folder.into());
  ASSERT_TRUE(saved.ok()) << saved.error();
  ASSERT_EQ(saved->at("saved").size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path path = saved->at("saved").at(i).at("path").get<std::string>();
    EXPECT_EQ(path.parent_path(), folder.into()) << cases[i].disposition;
    EXPECT_EQ(path.filename().string(), cases[i].saved_as) << cases[i].disposition;
    EXPECT_EQ(file_bytes(path), "abc") << cases[i].disposition;
  }
  EXPECT_EQ(names_in(folder.into()).size(), cases.size());
  // A name that climbed one level would leave its file beside into.
  EXPECT_EQ(names_in(folder.root()), std::vector<std::string>{"into"});
}

TEST(ReadAttachmentOnServer, TextIsConvertedAndCutLikeABody) {
  AttachmentAccount account;
  const std::uint32_t nested = account.put(nested_message());
  const std::uint32_t texts = account.put(text_attachments_message(60000));
  struct Case {
    std::uint32_t uid;
    AttachmentChoice choice;
    std::uint32_t max_chars;
    std::string text;
    bool truncated;
  };
  // The limit counts characters, not bytes: 4 gives café, which is five bytes long. For big.log,
  // 14 characters are two lines of seven, newlines included. The \x65 is a plain e, written as an
  // escape because a hex escape takes in all the hex digits that follow it, so \xA9e would be read
  // as one value.
  const std::vector<Case> cases = {
      {nested, by_index(3), 100, "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65", false},
      {nested, by_index(3), 4, "caf\xC3\xA9", true},
      {nested, by_index(2), 100, "Inner body, forwarded.", false},
      {texts, by_name("prices.csv"), 100, "item;price\ncaf\xC3\xA9;3 \xE2\x82\xAC", false},
      {texts, by_name("page.html"), 100, "Title\n\nOne & two", false},
      {texts, by_name("data.json"), 100, "{\"k\": \"\xE2\x9C\x93\"}", false},
      {texts, by_name("big.log"), 14, "line 0\nline 1\n", true},
  };
  for (const auto& c : cases) {
    auto read = account.text(c.uid, c.choice, c.max_chars);
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error();
    EXPECT_EQ(read->at("text"), c.text);
    EXPECT_EQ(read->at("truncated"), c.truncated) << c.text;
  }
  auto message = account.text(nested, by_index(2));
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(message->at("message").at("subject"), "The forwarded one");
  EXPECT_EQ(message->at("message").at("from"), "Inner Sender <inner@example.org>");

  // A few characters of a large text need only the start of the part.
  account.new_fetches();
  ASSERT_TRUE(account.text(texts, by_name("big.log"), 14).ok());
  const auto fetches = account.new_fetches();
  ASSERT_EQ(fetches.size(), 2u);
  // The partial range starts at octet 0 of part 5; the matcher stops before the length, which the
  // test leaves open.
  EXPECT_THAT(fetches[1], StartsWith("UID FETCH " + std::to_string(texts) + " BODY.PEEK[5]<0."));

  auto pdf = account.text(nested, by_index(1));
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error(),
            "attachment 1 (\"R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC.pdf\") is application/pdf, which "
            "has no text to read; save it instead");
  EXPECT_EQ(account.flags("INBOX", nested), std::vector<std::string>{});
}

TEST(SaveAttachmentOnServer, RefusalsLeaveNoFile) {
  AttachmentAccount account;
  TempFolder folder;
  const std::uint32_t uid = account.put(nested_message());
  const std::uint32_t plain = account.put(sample_message("no attachments"));
  struct Case {
    std::uint32_t uid;
    AttachmentChoice choice;
    fs::path into;
    std::string folder;
    std::string error;  // the start of it
  };
  // Index 5 is the first one past the end, as five attachments are numbered 0 to 4. Matching only
  // the start of the error leaves room for the rest of the name list and for what follows "select
  // Nowhere: ".
  const std::vector<Case> cases = {
      {uid, by_index(5), folder.into(), "INBOX",
       "UID " + std::to_string(uid) + " has no attachment 5 (it has 5: 0 to 4)"},
      {uid, by_name("nope.pdf"), folder.into(), "INBOX",
       "UID " + std::to_string(uid) + " has no attachment named \"nope.pdf\"; its attachments: "
       "\"logo.png\" (0), "},
      {plain, every(), folder.into(), "INBOX", "UID " + std::to_string(plain) +
                                                   " has no attachments"},
      {999, every(), folder.into(), "INBOX", "imap: no message with UID 999"},
      {uid, every(), folder.into(), "Nowhere", "imap: select Nowhere: "},
      {uid, every(), folder.root() / "missing", "INBOX",
       "the folder " + (folder.root() / "missing").string() + " does not exist"},
  };
  for (const auto& c : cases) {
    auto saved = account.save(c.uid, c.choice, c.into, c.folder);
    ASSERT_FALSE(saved.ok()) << c.error;
    EXPECT_THAT(saved.error(), StartsWith(c.error));
  }
  EXPECT_TRUE(names_in(folder.into()).empty());
  EXPECT_EQ(names_in(folder.root()), std::vector<std::string>{"into"});
}

// Forwards connections to a loopback port and cuts each one once `limit`
// bytes have come back from the server.
class CuttingProxy {
 public:
  // The thread starts last, because accept_loop reads listener_ as soon as it runs.
  CuttingProxy(std::uint16_t target, std::size_t limit) : target_(target), limit_(limit) {
    const LoopbackListener listener = listen_on_loopback("proxy");
    listener_ = listener.fd;
    port_ = listener.port;
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~CuttingProxy() {
    // The order matters: accept_loop adds to connections_, so it has to end before that vector is
    // walked, and the listener is closed only when no thread polls it any more. The 50 ms poll
    // timeouts let idle threads notice stop_.
    stop_ = true;
    accepting_.join();
    for (auto& t : connections_) t.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  int connections() const { return accepted_; }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      connections_.emplace_back([this, client] { relay(client); });
      ++accepted_;
    }
  }
  void relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(target_);
    // Counted anew for each connection, so a retry is cut in the same way as the first try. Bytes
    // from the client don't count.
    std::size_t from_server = 0;
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char buffer[16384];
      // Checked before a read, so the last block may go past the limit: with 409600 and a buffer
      // of 16384, at most 409599 + 16384 = 425983 bytes are taken from the server.
      while (!stop_ && from_server < limit_) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0) continue;
        // The client's side goes first when both are ready; what the server sent is still there on
        // the next pass. A hang-up also sets revents, and once nothing is left to read, the read
        // returns 0 or an error and ends the loop.
        const bool up = p[0].revents != 0;
        const ssize_t n = ::read(up ? client : server, buffer, sizeof buffer);
        if (n <= 0) break;
        if (!up) from_server += static_cast<std::size_t>(n);
        if (::write(up ? server : client, buffer, static_cast<std::size_t>(n)) != n) break;
      }
    }
    ::close(server);
    ::close(client);
  }

  std::uint16_t target_;
  std::size_t limit_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};  // read by the test while the accept thread runs
  std::thread accepting_;
  std::vector<std::thread> connections_;
};

TEST(SaveAttachmentOnServer, ACutConnectionLeavesNoFile) {
  AttachmentAccount account;
  TempFolder folder;
  const std::uint32_t uid = account.put(large_attachment_message(2 * 1024 * 1024));
  // 400 KiB lets the login and the structure through but is far less than the 2 MiB attachment, so
  // the connection breaks in the middle of the part.
  CuttingProxy proxy(account.server().imaps_port(), 400 * 1024);
  // Redirects the account to the proxy after the message was delivered. TLS passes through the
  // proxy as it is, so the limit counts encrypted bytes.
  account.database().exec("UPDATE accounts SET imap_port = " + std::to_string(proxy.port()));

  auto saved = account.save(uid, by_index(0), folder.into());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "imap: uid_fetch: connection closed by the server");
  EXPECT_GE(proxy.connections(), 2);  // the pool's one retry was cut too
  EXPECT_TRUE(names_in(folder.into()).empty());
}

TEST(ReadingCommands, SaveAndReadAttachmentsThroughTheBinary) {
  AttachmentAccount account;
  TempFolder folder;
  const std::uint32_t uid = account.put(nested_message());
  RunOptions options;
  options.env["VORNEL_HOME"] = account.database().home().string();
  const auto expected = nested_attachments();

  const RunResult saved = run_bridge({"save-attachment", "--account", account.email(), "--uid",
                                      std::to_string(uid), "--index", "1", "--dir",
                                      folder.into().string()},
                                     options);
  ASSERT_EQ(saved.status, 0) << saved.err;
  const Json result = Json::parse(saved.out);
  EXPECT_EQ(result.at("saved").at(0).at("sha256"), sha256_hex(expected[1].bytes));
  EXPECT_TRUE(file_bytes(folder.into() / expected[1].file_name) == expected[1].bytes);

  // Without --dir: the folder named by VORNEL_DOWNLOAD_DIR.
  options.env["VORNEL_DOWNLOAD_DIR"] = folder.root().string();
  const RunResult by_variable = run_bridge(
      {"save-attachment", "--account", account.email(), "--uid", std::to_string(uid), "--name",
       expected[0].file_name},
      options);
  ASSERT_EQ(by_variable.status, 0) << by_variable.err;
  EXPECT_TRUE(file_bytes(folder.root() / "logo.png") == expected[0].bytes);

  const RunResult text = run_bridge({"read-attachment", "--account", account.email(), "--uid",
                                     std::to_string(uid), "--index", "3", "--compact"},
                                    options);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(Json::parse(text.out).at("text"), "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65");

  const RunResult both = run_bridge({"save-attachment", "--account", account.email(), "--uid",
                                     std::to_string(uid), "--index", "0", "--all"},
                                    options);
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err, "vornel-bridge: give only one of --index, --name and --all\n");
}

TEST(ReadingCommands, DownloadsFolderFromTheUserDirsFile) {
  if (testing_windows_exe()) GTEST_SKIP() << "Windows names its Downloads folder itself";
  AttachmentAccount account;
  TempFolder folder;
  const std::uint32_t uid = account.put(nested_message());
  fs::create_directories(folder.root() / "config");
  fs::create_directories(folder.root() / "Incoming Files");
  // $HOME is written literally and has to be expanded by the program, with HOME set to root()
  // below. The folder's name has a space in it, so the quotes have to be handled too.
  std::ofstream(folder.root() / "config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming Files\"\n";
  RunOptions options;
  options.env["VORNEL_HOME"] = account.database().home().string();
  options.env["HOME"] = folder.root().string();
  options.env["XDG_CONFIG_HOME"] = (folder.root() / "config").string();
  // A value inherited from the environment of the test run could otherwise name another folder
  // than the file does.
  options.unset_env = {"VORNEL_DOWNLOAD_DIR"};
  const RunResult saved = run_bridge(
      {"save-attachment", "--account", account.email(), "--uid", std::to_string(uid), "--index",
       "4"},
      options);
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(names_in(folder.root() / "Incoming Files"),
            std::vector<std::string>{nested_attachments()[4].file_name});

  // No dirs file: ~/Downloads, which must exist.
  options.env["XDG_CONFIG_HOME"] = (folder.root() / "nowhere").string();
  // Neither this config folder nor Downloads was created, so the fallback has nowhere to write,
  // and the program has to report that instead of making the folder.
  const RunResult missing = run_bridge(
      {"save-attachment", "--account", account.email(), "--uid", std::to_string(uid), "--index",
       "4"},
      options);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vornel-bridge: the folder " + (folder.root() / "Downloads").string() +
                             " does not exist\n");
}

}  // namespace
}  // namespace vb::test
