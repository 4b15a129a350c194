// Searching and paging against a real Dovecot, with SORT and ESEARCH
// offered, with SORT hidden, and with every optional capability hidden
// (plain SEARCH, synchronising literals): what each search finds, in which
// order, how pages fit together, and which commands reached the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "actions/reading.h"
#include "actions/search.h"
#include "common/runtime.h"
#include "common/text.h"
#include "imap/operation_steps.h"
#include "imap/pool.h"
#include "imap/session.h"
#include "imap/settings.h"
#include "store/accounts.h"
#include "store/credentials.h"
#include "../organise/mail_account.h"

namespace vb::test {
namespace {

using Uids = std::vector<std::uint32_t>;
using Texts = std::vector<std::string>;

// Runs searches and listings against live Dovecot servers that differ in the capabilities they
// hide. A test takes the server of its variant, opens a MailAccount on it, stores Mail values with
// append_all and passes requests through run_search, then checks both the JSON result and the log
// of commands the server received. Servers are shared between tests through a static map, while
// the expected totals count just the messages a test stored itself. The parameterised tests run
// once per entry of kVariants; the others use its first entry. Command counts depend on order, so
// logs are read before later steps add to them.
struct Variant {
  const char* name;
  // Capability names to hide from the client. The number of entries matters as well: the first
  // test uses it to pick the command form it expects.
  std::vector<std::string> hidden;
  bool sort;  // the search is answered in date order
};

// Starts a server on the first request for a name and keeps it until the process ends. The name is
// the sole key, so two variants with the same name would share the server made with the first
// one's hidden list.
Dovecot& variant_dovecot(const Variant& v) {
  static std::map<std::string, std::unique_ptr<Dovecot>> servers;
  auto& slot = servers[v.name];
  if (!slot) slot = std::make_unique<Dovecot>(DovecotOptions{true, true, true, v.hidden});
  return *slot;
}

constexpr std::int64_t kJan26 = 1769421600;  // Mon, 26 Jan 2026 10:00:00 +0000

std::string stamp(std::int64_t t, const char* format) {
  const std::time_t time = static_cast<std::time_t>(t);
  std::tm tm{};
  // UTC, whatever the machine's time zone: the formats used here append a literal +0000, which
  // would be false for local time.
  gmtime_r(&time, &tm);
  char out[64];
  // The text and its terminator must fit in 64 bytes; the longest format used here gives 31
  // characters.
  std::strftime(out, sizeof out, format, &tm);
  return out;
}

// The defaults form a complete message, so a test sets just the fields it checks. Header values
// are written as they stand, so names and subjects outside ASCII must already be encoded words;
// the body may be raw UTF-8.
struct Mail {
  std::string folder = "INBOX";
  std::string from = "Ann Example <ann@example.org>";
  std::string to = "me@example.org";
  std::string cc;
  std::string subject;
  std::int64_t date = kJan26;  // the Date header and the arrival time
  std::string body = "Hello.";
  Texts flags;
};

std::string message_text(const Mail& m) {
  std::string out = "From: " + m.from + "\r\nTo: " + m.to + "\r\n";
  if (!m.cc.empty()) out += "Cc: " + m.cc + "\r\n";
  // The Message-ID is built from date and body length, 1769421600.6 for the defaults, so two
  // messages that agree in both share an id.
  out += "Subject: " + m.subject + "\r\nDate: " + stamp(m.date, "%a, %d %b %Y %H:%M:%S +0000") +
         "\r\nMessage-ID: <" + std::to_string(m.date) + "." + std::to_string(m.body.size()) +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n" + m.body + "\r\n";
  return out;
}

// Works on its own copy of the request, so a caller can keep one request and change its offset,
// limit or snapshot between pages.
OpResult run_search(MailAccount& account, SearchRequest request) {
  request.account = account.email();
  return run_op(search_messages(account.context(), std::move(request)));
}

// Stores the messages through one connection of the account, each with its
// arrival time, and returns their uids (from APPENDUID).
Uids append_all(MailAccount& account, const std::vector<Mail>& mails) {
  auto selected = select_account(account.context().store, account.email());
  auto settings = imap_settings_for(selected.value(), resolve_credentials(selected.value()),
                                    account.context().timeout);
  // The messages are captured by copy, but a coroutine lambda reads its captures through the
  // lambda object, so that object has to stay alive until the operation has finished.
  SessionOperation<Uids> append = [mails](ImapSession& session) -> Task<Result<Uids>> {
    Uids uids;
    for (const Mail& m : mails) {
      const std::string text = message_text(m);
      // With no flags this gives "()", a valid empty list.
      std::string flags = "(" + join(m.flags, " ") + ")";
      // Gives, for example, APPEND "INBOX" (\Seen \Flagged) "26-Jan-2026 10:00:00 +0000" {n}. The
      // number must be the literal's length in bytes, where ä counts as two; a wrong one would
      // make the server cut the message or wait for more.
      auto reply = co_await session.run_with_literal(
          "APPEND \"" + m.folder + "\" " + flags + " \"" +
              stamp(m.date, "%d-%b-%Y %H:%M:%S +0000") + "\" {" + std::to_string(text.size()) + "}",
          text);
      // Stops at the first refusal; messages stored before it stay in the mailbox.
      if (!reply.ok()) co_return Err(reply.error());
      const std::string& code = reply->tagged.code;  // APPENDUID {validity} {uid}
      // Takes the digits after the last space: "APPENDUID 1700 12" gives 12. With an empty code
      // std::stoul throws, so the helper needs a server that reports uids.
      uids.push_back(static_cast<std::uint32_t>(std::stoul(code.substr(code.rfind(' ') + 1))));
    }
    co_return uids;
  };
  // Puts the result into an optional, which is dereferenced right after run_sync. Taking the task
  // by value moves it into the coroutine, so it does not depend on the caller's temporary.
  auto wrapped = [](Task<Result<Uids>> inner) -> Task<std::optional<Result<Uids>>> {
    co_return co_await std::move(inner);
  };
  auto stored = std::move(*run_sync(wrapped(run_on_session(settings.value(), append))));
  // The helper returns a value and so cannot use ASSERT; an uncaught exception makes the test fail
  // instead.
  if (!stored.ok()) throw std::runtime_error(stored.error().text());
  return stored.value();
}

// Keeps the result's order, so comparing with a list checks the sorting as well as the matches.
Texts subjects_of(const Json& result) {
  Texts out;
  for (const Json& m : result["messages"]) out.push_back(m["subject"].get<std::string>());
  return out;
}

Uids uids_of(const Json& result) {
  Uids out;
  for (const Json& m : result["messages"]) out.push_back(m["uid"].get<std::uint32_t>());
  return out;
}

// The uid sets of the summary fetches this account's connections sent.
Texts summary_fetches(MailAccount& account) {
  Texts out;
  for (const std::string& c : commands_starting(account.commands(), "UID FETCH ")) {
    // "UID FETCH " is 10 characters long, so the set runs from there to the next space: "UID FETCH
    // 9,7 (FLAGS ...)" gives "9,7". Requests without FLAGS are passed over.
    if (contains(c, "FLAGS")) out.push_back(c.substr(10, c.find(' ', 10) - 10));
  }
  return out;
}

// Joins in the given order and without ranges: 9, 8, 7 gives "9,8,7", not "7:9". Comparing with it
// therefore also pins the order in which a page is fetched.
std::string uid_set(const Uids& uids) {
  std::string out;
  for (std::uint32_t uid : uids) out += (out.empty() ? "" : ",") + std::to_string(uid);
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Variant's namespace;
// without it, failures would show the parameter as raw bytes.
void PrintTo(const Variant& v, std::ostream* out) { *out << v.name; }

class SearchOnServer : public ::testing::TestWithParam<Variant> {};

// Lets a table row state its criteria in one expression. The parameter is a plain function
// pointer, so the lambdas passed in cannot capture anything.
imap::SearchCriteria criteria(void (*set)(imap::SearchCriteria&)) {
  imap::SearchCriteria c;
  set(c);
  return c;
}

// Stores three messages whose fields differ, so that each criterion separates them, and runs a
// table of searches over them. Uid order and date order agree here, which is why one expected list
// serves the variants with and without SORT.
TEST_P(SearchOnServer, EachCriterionFindsOnlyItsMessages) {
  const Variant v = GetParam();
  MailAccount account(variant_dovecot(v));
  Mail koeln;
  koeln.from = "=?UTF-8?Q?=C3=84nne_M=C3=BCller?= <ann@example.org>";
  koeln.cc = "Carl <carl@example.org>";
  koeln.subject = "=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=";  // Grüße aus Köln
  // The hex escape ends at the "h" because that is no hex digit. A letter from a to f there would
  // be read as part of the escape.
  koeln.body = "Der Zug f\xC3\xA4hrt um neun.";
  koeln.flags = {"\\Seen", "\\Flagged"};
  Mail report;
  report.from = "Bob <bob@example.net>";
  report.to = "team@example.org";
  report.subject = "Quarterly report";
  report.date = kJan26 + 86400;
  // The padding puts this message above the 3000 bytes used by the size cases, while the other two
  // stay well below.
  report.body = "Numbers: revenue up.\r\n" + std::string(4000, 'x');
  report.flags = {"\\Answered"};
  Mail lunch;
  lunch.from = "ann@example.org";
  lunch.subject = "Lunch?";
  lunch.date = kJan26 + 2 * 86400;
  lunch.body = "pizza";
  append_all(account, {koeln, report, lunch});

  struct Case {
    const char* name;
    imap::SearchCriteria criteria;
    Texts found;  // newest first
  };
  const std::string k = "Grüße aus Köln", q = "Quarterly report", l = "Lunch?";
  // Positions in this table are used again below: entries 1 and 19 are compared with the commands
  // sent, so a new row belongs at the end.
  const Case cases[] = {
      {"from, encoded name", criteria([](auto& c) { c.from = "Müller"; }), {k}},
      {"from, address", criteria([](auto& c) { c.from = "ann@example.org"; }), {l, k}},
      {"to", criteria([](auto& c) { c.to = "team"; }), {q}},
      {"cc", criteria([](auto& c) { c.cc = "carl"; }), {k}},
      {"subject, UTF-8 any case", criteria([](auto& c) { c.subject = "KÖLN"; }), {k}},
      {"subject, UTF-8", criteria([](auto& c) { c.subject = "grüße"; }), {k}},
      {"subject, ASCII", criteria([](auto& c) { c.subject = "report"; }), {q}},
      {"body", criteria([](auto& c) { c.body = "fährt"; }), {k}},
      {"body, not the subject", criteria([](auto& c) { c.body = "Quarterly"; }), {}},
      {"text, the subject too", criteria([](auto& c) { c.text = "Quarterly"; }), {q}},
      {"text, the body", criteria([](auto& c) { c.text = "pizza"; }), {l}},
      {"read", criteria([](auto& c) { c.seen = true; }), {k}},
      {"unread", criteria([](auto& c) { c.seen = false; }), {l, q}},
      {"flagged", criteria([](auto& c) { c.flagged = true; }), {k}},
      {"unflagged", criteria([](auto& c) { c.flagged = false; }), {l, q}},
      {"answered", criteria([](auto& c) { c.answered = true; }), {q}},
      {"unanswered", criteria([](auto& c) { c.answered = false; }), {l, k}},
      {"larger", criteria([](auto& c) { c.larger = 3000; }), {q}},
      {"smaller", criteria([](auto& c) { c.smaller = 3000; }), {l, k}},
      {"combined", criteria([](auto& c) {
         // Two messages come from this address, but the one with the encoded name is read, which
         // leaves "Lunch?".
         c.from = "ann@example.org";
         c.seen = false;
       }), {l}},
      {"combined, no match", criteria([](auto& c) {
         // The subject matches one message and that one is flagged, so joining the criteria with
         // OR instead of AND would show up here.
         c.subject = "grüße";
         c.flagged = false;
       }), {}},
      {"several literals", criteria([](auto& c) {
         // None of these values is ASCII, so they cannot go into quoted strings. Where LITERAL+ is
         // hidden, the client has to wait for the server's go-ahead before each literal.
         c.from = "Müller";
         c.body = "fährt";
         c.subject = "Köln";
       }), {k}},
  };
  for (const auto& c : cases) {
    SearchRequest request;
    request.criteria = c.criteria;
    OpResult result = run_search(account, request);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(subjects_of(result.value()), c.found) << c.name;
    EXPECT_EQ(result.value()["total"], c.found.size()) << c.name;
    EXPECT_EQ(result.value()["folder"], "INBOX");
    EXPECT_EQ(result.value()["order"], v.sort ? "date" : "uid");
  }
  // Searching never marks anything read, and sends only the keys asked for.
  const Texts sent = account.commands();
  EXPECT_TRUE(commands_starting(sent, "UID STORE").empty());
  EXPECT_TRUE(commands_starting(sent, "STORE").empty());
  const std::string prefix = v.sort ? "UID SORT" : "UID SEARCH";
  const Texts searches = commands_starting(sent, prefix);
  // One search command per case, so the indexes into searches match the table; an extra or
  // repeated search would fail here.
  ASSERT_EQ(searches.size(), std::size(cases));
  // The prefix follows from what is offered: SORT with or without RETURN, SEARCH with RETURN when
  // just the two sort capabilities are hidden, and otherwise plain SEARCH. SORT requires a charset
  // argument, while an ASCII search goes without one.
  const std::string keys = v.sort ? (v.hidden.empty() ? "UID SORT RETURN (COUNT ALL) (REVERSE DATE) UTF-8 "
                                                      : "UID SORT (REVERSE DATE) UTF-8 ")
                                  : (v.hidden.size() == 2 ? "UID SEARCH RETURN (COUNT ALL) "
                                                          : "UID SEARCH ");
  EXPECT_EQ(searches[1], keys + "FROM \"ann@example.org\"");
  EXPECT_EQ(searches[19], keys + "FROM \"ann@example.org\" UNSEEN");
}

// Reads 60 matches in pages of 25, 25 and 10 while a new match arrives after the first page. The
// snapshot has to keep the newcomer out: otherwise the later pages would shift by one and repeat
// the last message of the page before.
TEST_P(SearchOnServer, PagesJoinWithoutGapOrRepeatWhileMailArrives) {
  const Variant v = GetParam();
  MailAccount account(variant_dovecot(v));
  // 60 matches and 10 others, their dates out of uid order.
  std::vector<Mail> mails;
  for (int i = 0; i < 70; ++i) {
    Mail m;
    // The remainder is 3 for i = 3, 10, ... 66, ten times in 70, which leaves 60 matches.
    m.subject = (i % 7 == 3 ? "other " : "match ") + std::to_string(i);
    // 37 and 70 have no common factor, so the hours are a shuffled 0 to 69 without repeats: i = 1
    // gives 37, i = 2 gives 4. Sorting by date thus differs from sorting by uid and has no ties.
    m.date = kJan26 + ((i * 37) % 70) * 3600;
    mails.push_back(m);
  }
  const Uids stored = append_all(account, mails);
  std::vector<std::pair<std::int64_t, std::uint32_t>> expected_order;
  for (int i = 0; i < 70; ++i) {
    // Without SORT the date is set to 0 for all, so the comparison falls through to the uid and
    // gives highest uid first.
    if (i % 7 != 3) expected_order.emplace_back(v.sort ? mails[i].date : 0, stored[i]);
  }
  std::stable_sort(expected_order.begin(), expected_order.end(),
                   [](auto& a, auto& b) { return a.first != b.first ? a.first > b.first
                                                                     : a.second > b.second; });
  Uids expected;
  for (auto& [date, uid] : expected_order) expected.push_back(uid);

  SearchRequest request;
  request.criteria.subject = "match";
  request.limit = 25;
  OpResult first = run_search(account, request);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value()["total"], 60);
  EXPECT_EQ(first.value()["nextOffset"], 25);

  // A new match arrives, newest of all, before the next pages are asked for.
  Mail late;
  late.subject = "match late";
  // The other dates end at 69 hours, so this message comes first both by date and by uid.
  late.date = kJan26 + 100 * 3600;
  const std::uint32_t late_uid = append_all(account, {late}).front();

  Uids joined = uids_of(first.value());
  request.snapshot = first.value()["snapshot"].get<std::string>();
  // Runs for offsets 25 and 50. The second reaches the total of 60, so nextOffset is then null
  // instead of 75.
  for (std::uint32_t offset = 25; offset < 60; offset += 25) {
    request.offset = offset;
    OpResult page = run_search(account, request);
    ASSERT_TRUE(page.ok()) << page.error();
    const Uids uids = uids_of(page.value());
    joined.insert(joined.end(), uids.begin(), uids.end());
    EXPECT_EQ(page.value()["total"], 60);
    EXPECT_EQ(page.value()["snapshot"], *request.snapshot);
    EXPECT_EQ(page.value()["nextOffset"], offset == 50 ? Json(nullptr) : Json(50));
  }
  EXPECT_EQ(joined, expected);

  // Only each page's summaries were fetched, each page once.
  Texts pages;
  // Cuts the joined list at 25 and 50; the minimum stops the last slice at 60.
  for (std::size_t at = 0; at < joined.size(); at += 25) {
    pages.push_back(uid_set(Uids(joined.begin() + static_cast<std::ptrdiff_t>(at),
                                 joined.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(at + 25, joined.size())))));
  }
  // Has to come before the next search, which fetches a summary of its own.
  EXPECT_EQ(summary_fetches(account), pages);

  // Without the snapshot the newcomer is there, first.
  request.snapshot.reset();
  request.offset = 0;
  request.limit = 1;
  OpResult fresh = run_search(account, request);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh.value()["total"], 61);
  EXPECT_EQ(uids_of(fresh.value()), Uids{late_uid});
}

// Searches across folders, where lists from several mailboxes have to be merged into one. The
// dates are set so that the merged order differs between servers with and without SORT.
TEST_P(SearchOnServer, AllFoldersLeavesOutTrashAndJunkUnlessNamed) {
  const Variant v = GetParam();
  MailAccount account(variant_dovecot(v), {"Projects"});
  std::vector<Mail> mails;
  int hour = 0;
  for (const char* folder : {"INBOX", "Archive", "Trash", "Junk", "Projects", "INBOX", "Archive"}) {
    Mail m;
    m.folder = folder;
    m.subject = std::string("needle in ") + folder;
    m.date = kJan26 + (hour++) * 3600;
    mails.push_back(m);
  }
  // The hours become INBOX 0 and 5, Archive 50 and 1, Projects 4. By date alone that reads
  // Archive, INBOX, Projects, Archive, INBOX. Archive's uid order is now the reverse of its date
  // order.
  mails[1].date = kJan26 + 50 * 3600;  // Archive's first message is the newest of all
  mails[6].date = kJan26 + 1 * 3600;   // and its second one of the oldest
  append_all(account, mails);

  SearchRequest request;
  request.all_folders = true;
  request.criteria.subject = "needle";
  OpResult all = run_search(account, request);
  ASSERT_TRUE(all.ok()) << all.error();
  Texts searched = all.value()["folders"].get<Texts>();  // in the server's LIST order
  // Sorted because the check concerns which folders were searched, not their order. Drafts and
  // Sent are listed although they hold no match.
  std::sort(searched.begin(), searched.end());
  EXPECT_EQ(searched, (Texts{"Archive", "Drafts", "INBOX", "Projects", "Sent"}));
  EXPECT_EQ(all.value()["total"], 5);
  Texts expected = {"needle in Archive", "needle in INBOX", "needle in Projects",
                    "needle in Archive", "needle in INBOX"};
  if (!v.sort) {
    // Within a folder by uid; the folders' lists merged by date.
    expected = {"needle in INBOX", "needle in Projects", "needle in Archive",
                "needle in Archive", "needle in INBOX"};
  }
  EXPECT_EQ(subjects_of(all.value()), expected);
  // The subject names the folder the message was stored in, so this catches a summary paired with
  // the wrong folder after the merge.
  for (const Json& m : all.value()["messages"]) {
    EXPECT_EQ("needle in " + m["folder"].get<std::string>(), m["subject"]);
  }

  // Pages of one message join to the same list.
  Texts joined;
  // With one message per page, each request has to reach one step deeper into the merge, so an
  // order that varied between calls would show as a repeat or a gap.
  request.limit = 1;
  for (std::uint32_t offset = 0; offset < 5; ++offset) {
    request.offset = offset;
    OpResult page = run_search(account, request);
    ASSERT_TRUE(page.ok()) << page.error();
    for (auto& s : subjects_of(page.value())) joined.push_back(s);
  }
  EXPECT_EQ(joined, expected);

  SearchRequest trash;
  // The lower-case name has to resolve to "Trash", and naming the folder lifts its exclusion.
  trash.folder = "trash";
  trash.criteria.subject = "needle";
  OpResult named = run_search(account, trash);
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(named.value()["folder"], "Trash");
  EXPECT_EQ(subjects_of(named.value()), Texts{"needle in Trash"});
}

// A search on the folder the pooled session still has selected sends no
// SELECT and no LIST, and still sees what another client changed since.
TEST_P(SearchOnServer, KeptSelectionSeesAnotherClientsChanges) {
  const Variant v = GetParam();
  MailAccount account(variant_dovecot(v));
  std::vector<Mail> mails;
  for (int i = 0; i < 6; ++i) {
    Mail m;
    m.subject = (i == 2 ? "other " : "match ") + std::to_string(i);
    m.date = kJan26 + i * 3600;  // date order and uid order agree
    mails.push_back(m);
  }
  const Uids uid = append_all(account, mails);
  SearchRequest request;
  request.criteria.subject = "match";
  request.criteria.seen = false;
  OpResult first = run_search(account, request);
  ASSERT_TRUE(first.ok()) << first.error();
  // All six messages are unread and number 2 has another subject, so five remain, newest first.
  EXPECT_EQ(uids_of(first.value()), (Uids{uid[5], uid[4], uid[3], uid[1], uid[0]}));

  // Another connection adds a match, reads one and expunges another.
  auto selected = select_account(account.context().store, account.email());
  auto settings = imap_settings_for(selected.value(), resolve_credentials(selected.value()),
                                    account.context().timeout);
  Mail late;
  late.subject = "match late";
  late.date = kJan26 + 10 * 3600;
  const std::string text = message_text(late);
  // Message 4 stops matching because it is read, message 1 because it is expunged; the APPEND
  // below adds one. Five matches become 5 - 2 + 1 = 4. UID STORE and EXPUNGE need the folder
  // selected first.
  const Texts commands = {"SELECT \"INBOX\"",
                          "UID STORE " + std::to_string(uid[4]) + " +FLAGS (\\Seen)",
                          "UID STORE " + std::to_string(uid[1]) + " +FLAGS (\\Deleted)",
                          "EXPUNGE"};
  // Captures by reference, which works because run_sync returns only after the coroutine has
  // finished, while commands and text still exist.
  auto other = [&](ImapSession& s) -> Task<Result<ImapSession::Reply>> {
    for (const std::string& c : commands) {
      auto r = co_await s.run(c);
      if (!r.ok()) co_return r;
    }
    co_return co_await s.run_with_literal(
        "APPEND \"INBOX\" {" + std::to_string(text.size()) + "}", text);
  };
  auto changed = run_sync([&]() -> Task<Result<ImapSession::Reply>> {
    // Logs in separately, so the changes come from a second client and not from the session the
    // search uses.
    auto session = co_await connect_and_login(settings.value());
    if (!session.ok()) co_return Err(session.error());
    co_return co_await other(**session);
  }());
  ASSERT_TRUE(changed.ok()) << changed.error().text();
  // Counted after the other client's SELECT and before the second search, so that a later
  // difference can come from that search alone.
  const std::size_t selects = commands_starting(account.commands(), "SELECT").size();
  const std::size_t lists = commands_starting(account.commands(), "LIST").size();

  OpResult second = run_search(account, request);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value()["total"], 4);
  const Uids now = uids_of(second.value());
  ASSERT_EQ(now.size(), 4u);
  // The newcomer's uid was not read from the APPEND reply, so the known uids are compared exactly
  // and the first is just required to be higher.
  EXPECT_EQ(Uids(now.begin() + 1, now.end()), (Uids{uid[5], uid[3], uid[0]}));
  EXPECT_GT(now[0], uid[5]);  // the newcomer
  EXPECT_EQ(commands_starting(account.commands(), "SELECT").size(), selects);
  EXPECT_EQ(commands_starting(account.commands(), "LIST").size(), lists);

  // Its snapshot bounds later pages to what this search saw.
  request.snapshot = second.value()["snapshot"].get<std::string>();
  // The second search saw the newcomer, 5, 3 and 0, so skipping two leaves 3 and 0. The copy
  // appended next would make it 5, 3 and 0 if the snapshot did not hold it back.
  request.offset = 2;
  append_all(account, {late});
  OpResult rest = run_search(account, request);
  ASSERT_TRUE(rest.ok()) << rest.error();
  EXPECT_EQ(rest.value()["total"], 4);
  EXPECT_EQ(uids_of(rest.value()), (Uids{uid[3], uid[0]}));
}

// The first entry must keep SORT and hide nothing, because the tests outside the fixture use it by
// index. A changed hidden list also changes the command prefix expected in the first test.
const Variant kVariants[] = {
    {"sort", {}, true},
    {"no-sort", {"SORT", "ESORT"}, false},
    {"bare", {"SORT", "ESORT", "ESEARCH", "LITERAL+", "CONTEXT=SEARCH"}, false},
};

INSTANTIATE_TEST_SUITE_P(Servers, SearchOnServer, ::testing::ValuesIn(kVariants),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts just letters, digits and underscores in these
                           // names, so "no-sort" becomes "no_sort".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Checks that since includes its day and before excludes it, with messages one second either side
// of each midnight. Header date and arrival time come from the same value, in UTC, so they fall on
// the same day.
TEST(SearchOnDovecot, DaysBeginAndEndAtMidnight) {
  MailAccount account(variant_dovecot(kVariants[0]));
  const std::int64_t jan31 = 1769817600;  // 2026-01-31 00:00:00 UTC
  std::vector<Mail> mails;
  for (std::int64_t t : {jan31 - 1, jan31, jan31 + 86399, jan31 + 86400}) {
    Mail m;
    // The subject is the time itself, so the expected lists show which instants were found: the
    // first message is "30 23:59:59", the last "01 00:00:00".
    m.subject = stamp(t, "%d %H:%M:%S");
    m.date = t;
    mails.push_back(m);
  }
  append_all(account, mails);
  struct Case {
    std::optional<imap::Day> since, before;
    Texts found;
  };
  // The four rows are an open end, an open start, exactly one day, and a reversed range. The
  // reversed range succeeds with an empty list; it is not an error.
  const Case cases[] = {
      {imap::Day{2026, 1, 31}, std::nullopt, {"01 00:00:00", "31 23:59:59", "31 00:00:00"}},
      {std::nullopt, imap::Day{2026, 1, 31}, {"30 23:59:59"}},
      {imap::Day{2026, 1, 31}, imap::Day{2026, 2, 1}, {"31 23:59:59", "31 00:00:00"}},
      {imap::Day{2026, 2, 1}, imap::Day{2026, 1, 31}, {}},
  };
  for (const auto& c : cases) {
    SearchRequest request;
    request.criteria.since = c.since;
    request.criteria.before = c.before;
    OpResult result = run_search(account, request);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(subjects_of(result.value()), c.found);
  }
}

TEST(SearchOnDovecot, ErrorsAreClear) {
  MailAccount account(variant_dovecot(kVariants[0]));
  SearchRequest missing;
  missing.folder = "Nope";
  missing.criteria.subject = "x";
  OpResult nope = run_search(account, missing);
  ASSERT_FALSE(nope.ok());
  // rfind with position 0 can match at the start alone, so this is a prefix test. The folders
  // after the prefix are then looked for one by one, in whatever order they are listed.
  EXPECT_EQ(nope.error().rfind("no folder Nope. Folders: ", 0), 0u) << nope.error();
  for (const char* folder : {"INBOX", "Archive", "Drafts", "Junk", "Sent", "Trash"}) {
    EXPECT_TRUE(contains(nope.error(), folder)) << nope.error();
  }

  // Default criteria hold no condition, and such a request is refused instead of matching the
  // whole folder.
  SearchRequest none;
  OpResult empty = run_search(account, none);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().rfind("at least one search criterion is required", 0), 0u);

  SearchRequest stale;
  stale.criteria.subject = "x";
  // A handwritten snapshot that does not fit the current INBOX. It has to be refused, since uids
  // from an earlier numbering could point to other messages.
  stale.snapshot = "1.5.INBOX";
  OpResult renumbered = run_search(account, stale);
  ASSERT_FALSE(renumbered.ok());
  EXPECT_EQ(renumbered.error(),
            "the snapshot no longer fits INBOX: the server has renumbered its messages; search "
            "again from offset 0 without a snapshot");
  // None of these fetched a summary.
  EXPECT_TRUE(summary_fetches(account).empty());
}

// Pages through a plain folder listing, newest first, for all messages and for unread ones, and
// then checks that each call fetched just its own page.
TEST(ListingPages, OffsetSkipsTheNewestAndReportsTheNextPage) {
  MailAccount account(variant_dovecot(kVariants[0]));
  std::vector<Mail> mails(5);
  for (int i = 0; i < 5; ++i) {
    mails[i].subject = "m" + std::to_string(i);
    mails[i].date = kJan26 + i;
    // m0, m2 and m4 are read, which leaves m1 and m3 for the unread listing.
    if (i % 2 == 0) mails[i].flags = {"\\Seen"};
  }
  const Uids uids = append_all(account, mails);
  BridgeContext& ctx = account.context();
  // No offset is passed, so the result has none of the paging fields; existing callers see the
  // same shape as before.
  OpResult plain = run_op(list_messages(ctx, account.email(), "INBOX", 2, false));
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain.value().contains("nextOffset"));  // as without paging
  EXPECT_FALSE(plain.value().contains("total"));

  OpResult second = run_op(list_messages(ctx, account.email(), "INBOX", 2, false, 2));
  ASSERT_TRUE(second.ok()) << second.error();
  // Offset 2 skips m4 and m3. Two messages follow, so the next page starts at 2 + 2 = 4.
  EXPECT_EQ(subjects_of(second.value()), (Texts{"m2", "m1"}));
  EXPECT_EQ(second.value()["nextOffset"], 4);
  EXPECT_EQ(second.value()["offset"], 2);
  EXPECT_EQ(second.value()["total"], 5);
  OpResult last = run_op(list_messages(ctx, account.email(), "INBOX", 2, false, 4));
  EXPECT_EQ(subjects_of(last.value()), (Texts{"m0"}));
  EXPECT_TRUE(last.value()["nextOffset"].is_null());
  // An offset past the end gives an empty page, not an error, and sends no FETCH, as the list of
  // fetches below shows.
  OpResult beyond = run_op(list_messages(ctx, account.email(), "INBOX", 2, false, 9));
  EXPECT_EQ(beyond.value()["count"], 0);

  OpResult unread = run_op(list_messages(ctx, account.email(), "INBOX", 1, true, 1));
  ASSERT_TRUE(unread.ok());
  // The offset counts unread messages: m3 is skipped and m1 is left, the last of two, so there is
  // no next page.
  EXPECT_EQ(subjects_of(unread.value()), (Texts{"m1"}));
  EXPECT_EQ(unread.value()["total"], 2);
  EXPECT_TRUE(unread.value()["nextOffset"].is_null());

  const Texts fetches = commands_starting(account.commands(), "FETCH ");
  const std::string items = std::string(" ") + steps::kSummaryItems;
  // Full listings fetch by sequence number: with 5 messages, offset 2 and limit 2 the page ends at
  // 5 - 2 = 3 and starts at 2. The unread listing uses uids, and "UID FETCH" does not begin with
  // "FETCH ", so it is absent here.
  EXPECT_EQ(fetches, (Texts{"FETCH 4:5" + items, "FETCH 2:3" + items, "FETCH 1:1" + items}));
  // The space after the uid keeps uid 2 from also matching 20. One exact command is expected, so
  // the skipped unread message was not fetched along with it.
  EXPECT_EQ(commands_starting(account.commands(), "UID FETCH " + std::to_string(uids[1]) + " "),
            Texts{"UID FETCH " + std::to_string(uids[1]) + items});
}

}  // namespace
}  // namespace vb::test
