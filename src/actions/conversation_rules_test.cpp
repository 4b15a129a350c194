/*
 * Pins the exact output of the reply, forward, quote and thread rules, mostly through tables of
 * literal inputs beside the results expected. The builders mb, ids and summary make the input
 * records, and a loop in the test runs the rows through the functions. The checks are EXPECT
 * macros, so a failing row is reported with its name or subject and the rows after it still run.
 * The tests share no state and need no mailbox.
 */
#include "actions/conversation_rules.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

MailboxEntry mb(std::string name, std::string address) { return {std::move(name), std::move(address)}; }

TEST(ReplyRecipients, AnswerTheRightPeopleOnce) {
  struct Case {
    const char* name;
    OriginalMessage original;
    bool all;
    std::vector<std::string> to, cc;
  };
  const std::vector<std::string> own = {"me@example.org", "News@Example.org"};
  std::vector<Case> cases = {
      {"sender only", {.from = {mb("Ann", "ann@x.org")}, .to = {mb("", "me@example.org")}}, false,
       {"Ann <ann@x.org>"}, {}},
      {"reply-to wins over from",
       {.from = {mb("Ann", "ann@x.org")}, .reply_to = {mb("", "list@x.org")}}, false,
       {"list@x.org"}, {}},
      {"all adds to and cc without own addresses",
       {.from = {mb("Ann", "ann@x.org")},
        .to = {mb("Me", "ME@example.org"), mb("", "bob@x.org")},
        .cc = {mb("", "news@example.org"), mb("Cy", "cy@x.org")}},
       true, {"Ann <ann@x.org>", "bob@x.org"}, {"Cy <cy@x.org>"}},
      {"repeats across lists compared ignoring case",
       {.from = {mb("Ann", "ann@x.org")},
        .reply_to = {mb("", "Ann@X.org")},
        .to = {mb("", "ANN@x.org"), mb("Bob", "bob@x.org")},
        .cc = {mb("", "Bob@x.org"), mb("", "cy@x.org"), mb("", "cy@x.org")}},
       true, {"Ann@X.org", "Bob <bob@x.org>"}, {"cy@x.org"}},
      {"plain reply ignores to and cc",
       {.from = {mb("", "ann@x.org")}, .to = {mb("", "bob@x.org")}, .cc = {mb("", "cy@x.org")}},
       false, {"ann@x.org"}, {}},
      {"own message goes to its recipients",
       {.from = {mb("Me", "me@example.org")}, .to = {mb("", "bob@x.org")}, .cc = {mb("", "cy@x.org")}},
       false, {"bob@x.org"}, {}},
      {"names that need quotes are quoted, line breaks become blanks",
       {.from = {mb("Doe, Jane", "jane@x.org")}, .to = {mb("Eve\r\nBcc: x@y", "eve@x.org")}}, true,
       {"\"Doe, Jane\" <jane@x.org>", "\"Eve  Bcc: x@y\" <eve@x.org>"}, {}},
      {"addresses that cannot be written are left out",
       {.from = {mb("Group only", ""), mb("", "a@b@c"), mb("", "ok@x.org")}}, false, {"ok@x.org"},
       {}},
      {"note to self has nobody to answer",
       {.from = {mb("", "me@example.org")}, .to = {mb("", "me@example.org")}}, true, {}, {}},
  };
  for (const auto& c : cases) {
    ReplyRecipients r = reply_recipients(c.original, own, c.all);
    // Vectors compare element by element, so the order of the recipients is checked too.
    EXPECT_EQ(r.to, c.to) << c.name;
    EXPECT_EQ(r.cc, c.cc) << c.name;
  }
}

TEST(SubjectPrefixes, AddedOnlyWhenMissing) {
  struct Case {
    std::string subject, reply, forward;
  };
  // A prefix of the other kind does not count: a reply to "Fwd: Lunch" still gains "Re:". A blank
  // before the colon is accepted ("RE : Lunch"), while empty brackets ("Re[]:") and longer words
  // ("Regarding:", "Fwded:") are ordinary text. A prefix found is kept in its own spelling.
  std::vector<Case> cases = {
      {"Lunch", "Re: Lunch", "Fwd: Lunch"},
      {"  Lunch  ", "Re: Lunch", "Fwd: Lunch"},
      {"", "Re:", "Fwd:"},
      {"   ", "Re:", "Fwd:"},
      {"Re: Lunch", "Re: Lunch", "Fwd: Re: Lunch"},
      {"RE: Lunch", "RE: Lunch", "Fwd: RE: Lunch"},
      {"re:Lunch", "re:Lunch", "Fwd: re:Lunch"},
      {"Re[2]: Lunch", "Re[2]: Lunch", "Fwd: Re[2]: Lunch"},
      {"RE : Lunch", "RE : Lunch", "Fwd: RE : Lunch"},
      {"Re[]: Lunch", "Re: Re[]: Lunch", "Fwd: Re[]: Lunch"},
      {"Regarding: Lunch", "Re: Regarding: Lunch", "Fwd: Regarding: Lunch"},
      {"Fwd: Lunch", "Re: Fwd: Lunch", "Fwd: Lunch"},
      {"FW: Lunch", "Re: FW: Lunch", "FW: Lunch"},
      {"Fwd[3]: Lunch", "Re: Fwd[3]: Lunch", "Fwd[3]: Lunch"},
      {"Fwded: Lunch", "Re: Fwded: Lunch", "Fwd: Fwded: Lunch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_subject(c.subject), c.reply) << c.subject;
    EXPECT_EQ(forward_subject(c.subject), c.forward) << c.subject;
  }
}

TEST(ForwardedFilename, IsTheSubjectMadeSafe) {
  EXPECT_EQ(forwarded_filename("Lunch plans"), "Lunch plans.eml");
  // The nine refused characters become "_" one for one, while the blanks and the line break at the
  // ends vanish.
  EXPECT_EQ(forwarded_filename(" a/b\\c:d*e?f\"g<h>i|j\r\n "), "a_b_c_d_e_f_g_h_i_j.eml");
  // The two bytes of the accented letter survive, and the trailing dots go before ".eml" is added.
  EXPECT_EQ(forwarded_filename("Caf\xc3\xa9..."), "Caf\xc3\xa9.eml");
  EXPECT_EQ(forwarded_filename(""), "forwarded message.eml");
  // The limit of 100 covers the subject part alone, so the whole name has 104 characters.
  EXPECT_EQ(forwarded_filename(std::string(300, 'x')), std::string(100, 'x') + ".eml");
}

// Numbers start at 1, so ids("r", 3) gives r1@x, r2@x, r3@x and a number is also the place in the
// chain.
std::vector<std::string> ids(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(prefix + std::to_string(i) + "@x");
  return out;
}

TEST(ReplyReferences, ChainTheConversationWithinTheCap) {
  struct Case {
    const char* name;
    OriginalMessage original;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
  };
  // 25 references and the message's own id make 26, six over the cap. Kept are r1, then r8 to r25
  // (18 ids), then m@x: 1 + 18 + 1 = 20.
  std::vector<std::string> capped = {"r1@x"};
  for (int i = 8; i <= 25; ++i) capped.push_back("r" + std::to_string(i) + "@x");
  capped.push_back("m@x");
  // An id that arrives in angle brackets ("<b@x>") is dropped, not unwrapped. The message's own id
  // moves to the end even when the references already hold it.
  std::vector<Case> cases = {
      {"first reply", {.message_id = "m@x"}, "m@x", {"m@x"}},
      {"references, then the message",
       {.message_id = "m@x", .in_reply_to = {"p@x"}, .references = {"r@x", "p@x"}}, "m@x",
       {"r@x", "p@x", "m@x"}},
      {"in-reply-to when there are no references",
       {.message_id = "m@x", .in_reply_to = {"p1@x", "p2@x"}}, "m@x", {"p1@x", "p2@x", "m@x"}},
      {"repeats and unusable ids dropped, own id moved last",
       {.message_id = "m@x", .references = {"a@x", "m@x", "bad id", "a@x", "<b@x>", "c@x"}}, "m@x",
       {"a@x", "c@x", "m@x"}},
      {"no message id: nothing answered, references kept",
       {.references = {"a@x"}}, std::nullopt, {"a@x"}},
      {"unusable message id", {.message_id = "x y@z"}, std::nullopt, {}},
      {"long chain keeps the first and the latest", {.message_id = "m@x", .references = ids("r", 25)},
       "m@x", capped},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_in_reply_to(c.original), c.in_reply_to) << c.name;
    std::vector<std::string> refs = reply_references(c.original);
    EXPECT_EQ(refs, c.references) << c.name;
    EXPECT_LE(refs.size(), kMaxReferences) << c.name;
  }
}

TEST(ReplyQuote, QuotesTheOriginalInTextAndEscapedHtml) {
  OriginalMessage original{.from = {mb("Ann <Smith>", "ann@x.org")},
                           .date = "Tue, 2 Jan 2024 10:00 +0100",
                           .message_id = "m@x",
                           .text = "Hi <b>all</b> & co\n\n> earlier\nBye\n\n"};
  // The blank line inside the text stays as a bare ">", the blank lines at its end are dropped,
  // and a line already quoted gains a second level.
  EXPECT_EQ(quoted_text(original),
            "On Tue, 2 Jan 2024 10:00 +0100, Ann <Smith> <ann@x.org> wrote:\n"
            "> Hi <b>all</b> & co\n>\n> > earlier\n> Bye");
  // The sender's name is escaped like the body, so its angle brackets cannot act as markup.
  EXPECT_EQ(quoted_html(original),
            "<p>On Tue, 2 Jan 2024 10:00 +0100, Ann &lt;Smith&gt; &lt;ann@x.org&gt; wrote:</p>\n"
            "<blockquote type=\"cite\">Hi &lt;b&gt;all&lt;/b&gt; &amp; co<br>\n<br>\n"
            "&gt; earlier<br>\nBye</blockquote>");

  OutgoingMessage html_reply{.html = "<p>Yes</p><p></p><p>Sig</p>", .text = "Yes\n\nSig\n"};
  add_reply_parts(html_reply, original);
  // One blank line separates body and quote whether the body ends in a line break, as here, or
  // not, as "Yes" below.
  EXPECT_EQ(*html_reply.text, "Yes\n\nSig\n\n" + quoted_text(original));
  EXPECT_EQ(*html_reply.html, "<p>Yes</p><p></p><p>Sig</p>\n" + quoted_html(original));
  EXPECT_EQ(html_reply.in_reply_to, "m@x");
  EXPECT_EQ(html_reply.references, std::vector<std::string>{"m@x"});

  OutgoingMessage text_reply{.text = "Yes"};
  // With no sender, date or text the attribution falls back to "someone wrote:" and no quoted line
  // follows. The HTML body stays unset, so a text reply does not gain one.
  add_reply_parts(text_reply, OriginalMessage{.text = ""});
  EXPECT_EQ(*text_reply.text, "Yes\n\nsomeone wrote:");
  EXPECT_EQ(text_reply.html, std::nullopt);
}

MessageSummary summary(std::uint32_t uid, std::optional<std::int64_t> date, std::string id,
                       std::vector<std::string> references = {}) {
  MessageSummary s;
  s.uid = uid;
  s.date = date;
  s.message_id = std::move(id);
  s.references = std::move(references);
  return s;
}

TEST(Thread, MembersOrderAndRepeats) {
  const std::set<std::string> ids = {"root@x", "r1@x"};
  EXPECT_TRUE(in_conversation(summary(1, 0, "root@x"), ids));
  // Its own id is unknown to the set; one matching reference is enough.
  EXPECT_TRUE(in_conversation(summary(2, 0, "new@x", {"other@x", "r1@x"}), ids));
  EXPECT_FALSE(in_conversation(summary(3, 0, "other@x", {"unrelated@x"}), ids));
  // An empty id without references matches nothing.
  EXPECT_FALSE(in_conversation(summary(4, 0, ""), ids));

  std::vector<ThreadEntry> entries = {
      {"INBOX", summary(7, 300, "c@x")},       {"INBOX", summary(3, std::nullopt, "d@x")},
      {"INBOX", summary(5, 100, "a@x")},       {"Sent", summary(2, 200, "b@x")},
      {"Sent", summary(9, 100, "a@x")},        {"Sent", summary(4, 200, "")},
      {"INBOX", summary(8, std::nullopt, "")},
  };
  std::vector<std::pair<std::string, std::uint32_t>> order;
  for (const auto& e : order_thread(entries)) order.emplace_back(e.folder, e.summary.uid);
  // a@x is in both folders with date 100, and the INBOX copy, found first, stays. Sent 2 and 4 tie
  // at 200 and keep their found order, as do the undated 3 and 8. Messages 4 and 8 both have an
  // empty id and both remain: an empty id is no repeat.
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::uint32_t>>{
                       {"INBOX", 5}, {"Sent", 2}, {"Sent", 4}, {"INBOX", 7}, {"INBOX", 3}, {"INBOX", 8}}));

  // The uid passed in (5) differs from the entry's own (2), so mixing up the two would show.
  Json j = thread_json("me@x.org", "INBOX", 5, order_thread({{"Sent", summary(2, 200, "b@x")}}));
  EXPECT_EQ(j["count"], 1);
  EXPECT_EQ(j["messages"][0]["folder"], "Sent");
  EXPECT_EQ(j["messages"][0]["uid"], 2);
  EXPECT_EQ(j["messages"][0]["messageId"], "b@x");
  EXPECT_EQ(j["uid"], 5);
}

}  // namespace
}  // namespace vb
