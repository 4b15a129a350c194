// A pooled session keeps its folder selected between operations and only
// sends NOOP before working on it again. Against a real Dovecot, with another
// client appending, expunging and changing flags in between, every pooled
// answer must equal that of a session opened just for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "common/runtime.h"
#include "common/text.h"
#include "imap/pool.h"
#include "imap/protocol.h"
#include "imap/session.h"
#include "mail_account.h"

namespace vb::test {
namespace {

using Uids = std::vector<std::uint32_t>;
using Texts = std::vector<std::string>;

ImapSettings settings_of(MailAccount& account) {
  const std::string user = account.email().substr(0, account.email().find('@'));
  ImapSettings s;
  s.host = "localhost";
  s.port = account.server().imaps_port();
  s.username = user;
  s.password = Secret("pw-" + user);
  s.security = ImapSecurity::Ssl;
  return s;
}

// A summary as text, without \Recent: that flag goes to whichever session
// sees a new message first, so two sessions never agree on it.
std::string describe(const MessageSummary& m) {
  std::ostringstream out;
  out << m.uid << " " << m.subject.value_or("-") << " " << m.date.value_or(0) << " <"
      << m.message_id << ">";
  Texts flags = m.flags;
  std::sort(flags.begin(), flags.end());
  for (const std::string& f : flags) {
    if (f != "\\Recent") out << " " << f;
  }
  return out.str();
}

std::string describe(const std::vector<MessageSummary>& list) {
  std::string out;
  for (const MessageSummary& m : list) out += describe(m) + "\n";
  return out;
}

std::string describe(const SummaryPage& page) {
  return "total " + std::to_string(page.total) + "\n" + describe(page.summaries);
}

std::string describe(const std::string& bytes) { return bytes; }

template <class T>
std::string describe(const Result<T>& r) {
  return r.ok() ? describe(*r) : "error " + r.error().text();
}

template <class T>
Result<T> on_pool(const ImapSettings& settings, SessionOperation<T> operation) {
  return run_sync(run_on_session<T>(settings, std::move(operation)));
}

// The operation on a session opened for it alone (and then closed).
template <class T>
Result<T> on_fresh_session(const ImapSettings& settings, SessionOperation<T> operation) {
  auto run = [](ImapSettings s, SessionOperation<T> op) -> Task<Result<T>> {
    auto session = co_await connect_and_login(std::move(s));
    if (!session.ok()) co_return Err(session.error());
    co_return co_await op(**session);
  };
  return run_sync(run(settings, std::move(operation)));
}

// The other client: a second connection of the same user, outside the pool.
class OtherClient {
 public:
  explicit OtherClient(const ImapSettings& settings) {
    auto opened = run_sync(connect_and_login(settings));
    if (!opened.ok()) throw std::runtime_error(opened.error().text());
    session_ = std::move(opened).value();
    run("SELECT \"INBOX\"");
  }
  void run(const std::string& command) {
    auto r = run_sync(session_->run(command));
    if (!r.ok()) throw std::runtime_error(command + ": " + r.error().text());
  }
  void append(const std::string& subject) {
    const std::string message = sample_message(subject);
    auto r = run_sync(session_->run_with_literal(
        "APPEND \"INBOX\" {" + std::to_string(message.size()) + "}", message));
    if (!r.ok()) throw std::runtime_error("append: " + r.error().text());
  }

 private:
  std::unique_ptr<ImapSession> session_;
};

struct Variant {
  const char* name;
  bool move;
  bool uidplus;
};

class KeptSelection : public ::testing::TestWithParam<Variant> {};

TEST_P(KeptSelection, WarmAnswersEqualAFreshSessionsWhileAnotherClientChangesTheFolder) {
  const Variant v = GetParam();
  MailAccount account(shared_dovecot(v.move, v.uidplus));
  const ImapSettings settings = settings_of(account);
  Uids uid;
  for (const char* subject : {"one", "two", "three", "four", "five"}) {
    uid.push_back(account.deliver("INBOX", subject));
  }
  int fresh_sessions = 0;
  // The answers of the pool and of a fresh session must agree.
  auto compare = [&](const std::string& what, const auto& pooled, const auto& fresh) {
    ++fresh_sessions;
    EXPECT_EQ(describe(pooled), describe(fresh)) << what;
    EXPECT_TRUE(pooled.ok()) << what << ": " << describe(pooled);
  };
  auto newest = [](std::uint32_t offset, std::uint32_t limit) {
    return SessionOperation<SummaryPage>([offset, limit](ImapSession& s) {
      return fetch_newest_page(s, "INBOX", offset, limit);
    });
  };
  auto unread = SessionOperation<SummaryPage>(
      [](ImapSession& s) { return fetch_unread_page(s, "INBOX", 0, 10); });
  auto check_listings = [&](const std::string& round) {
    compare(round + " newest 3", on_pool(settings, newest(0, 3)),
            on_fresh_session(settings, newest(0, 3)));
    compare(round + " newest after 2", on_pool(settings, newest(2, 10)),
            on_fresh_session(settings, newest(2, 10)));
    compare(round + " unread", on_pool(settings, unread), on_fresh_session(settings, unread));
  };

  // The first call selects INBOX; the pool keeps the session.
  ASSERT_TRUE(on_pool(settings, newest(0, 3)).ok());

  OtherClient other(settings);
  other.append("six");
  other.append("seven");
  other.run("UID STORE " + std::to_string(uid[1]) + " +FLAGS (\\Seen \\Flagged)");
  other.run("UID STORE " + std::to_string(uid[2]) + " +FLAGS (\\Deleted)");
  other.run("EXPUNGE");
  check_listings("after append, flags and expunge");

  SessionOperation<std::vector<MessageSummary>> summaries = [&uid](ImapSession& s) {
    return fetch_summaries(s, "INBOX", {uid[0], uid[1], uid[2], uid[4]});
  };
  compare("summaries", on_pool(settings, summaries), on_fresh_session(settings, summaries));
  SessionOperation<std::string> read_two = [&uid](ImapSession& s) {
    return fetch_message(s, "INBOX", uid[1]);
  };
  compare("read", on_pool(settings, read_two), on_fresh_session(settings, read_two));

  // Changes made through the kept session itself: a flag and a move out.
  const std::uint32_t four = uid[3];
  auto marked = on_pool(settings, SessionOperation<void>([four](ImapSession& s) {
                          return store_flags(s, "INBOX", {four}, {"\\Seen"}, FlagChange::Add);
                        }));
  ASSERT_TRUE(marked.ok());
  auto moved = on_pool(settings, SessionOperation<MoveOutcome>([&uid](ImapSession& s) {
                         return move_uids(s, "INBOX", "Trash", {uid[0]});
                       }));
  ASSERT_TRUE(moved.ok()) << moved.error().text();
  other.append("eight");
  other.run("UID STORE " + std::to_string(uid[4]) + " +FLAGS (\\Deleted)");
  other.run("EXPUNGE");
  check_listings("after a move and a second round");

  // Every pooled call after the first sent NOOP, not SELECT: one SELECT for
  // the pool's session, one per fresh session and one for the other client.
  const Texts sent = account.commands();
  EXPECT_EQ(commands_starting(sent, "SELECT").size(), 1u + fresh_sessions + 1u);
  EXPECT_GE(commands_starting(sent, "NOOP").size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Servers, KeptSelection,
                         ::testing::Values(Variant{"Move", true, true},
                                           Variant{"UidplusOnly", false, true},
                                           Variant{"Neither", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the session remembers: a selection only after a command answered
// OK; EXAMINE is read-only, so a following select opens the folder again.
TEST(KeptSelectionOnDovecot, UncertainOrReadOnlyStateIsNotReused) {
  MailAccount account(shared_dovecot(true, true));
  account.deliver("INBOX", "one");
  const ImapSettings settings = settings_of(account);
  auto opened = run_sync(connect_and_login(settings));
  ASSERT_TRUE(opened.ok());
  ImapSession& session = **opened;
  EXPECT_FALSE(session.selection());

  ASSERT_TRUE(run_sync(session.run("SELECT \"INBOX\"")).ok());
  ASSERT_TRUE(session.selection());
  EXPECT_EQ(session.selection()->exists, 1u);
  EXPECT_NE(session.selection()->uid_validity, 0u);

  // A refused command leaves the state uncertain; a failed SELECT leaves
  // nothing selected at all.
  EXPECT_FALSE(run_sync(session.run("UID FETCH 1 (NOSUCHITEM)")).ok());
  EXPECT_FALSE(session.selection());
  ASSERT_TRUE(run_sync(session.run("SELECT \"INBOX\"")).ok());
  EXPECT_FALSE(run_sync(session.run("SELECT \"Nope\"")).ok());
  EXPECT_FALSE(session.selection());

  ASSERT_TRUE(run_sync(session.run("EXAMINE \"INBOX\"")).ok());
  ASSERT_TRUE(session.selection());
  EXPECT_TRUE(session.selection()->read_only);
  auto page = run_sync(fetch_newest_page(session, "INBOX", 0, 5));
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->total, 1u);
  ASSERT_TRUE(session.selection());
  EXPECT_FALSE(session.selection()->read_only);
  EXPECT_EQ(commands_starting(account.commands(), "SELECT").size(), 4u);
}

}  // namespace
}  // namespace vb::test
