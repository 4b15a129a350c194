/*
 * Exercises the IMAP response parser, the per-command answer budget and the command argument
 * builders with fixed inputs. Wire bytes pass through parse_all, which feeds them in pieces of a
 * given size and drains the parser after each piece; parse_both_ways runs that for the whole input
 * and for single bytes and compares the outcomes, so a result that depends on where the network
 * splits the data shows up. Literals meant for a sink go through SectionSink, which also measures
 * how much the parser holds meanwhile. Expected values index into Response::data, where the
 * response's own name or leading number takes up places too.
 */
#include "imap/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vb::imap {
namespace {

// Feeds `bytes` in pieces of `step` bytes (0: all at once) and collects every
// response; stops at the first error, which is returned in `error`.
std::vector<Response> parse_all(const std::string& bytes, std::size_t step, std::string& error) {
  ResponseParser parser;
  std::vector<Response> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // With step 0 the loop body runs once, because pos reaches the end at once. Otherwise the last
    // piece is shortened: 10 bytes in steps of 4 go in as 4, 4 and 2.
    std::size_t n = step == 0 ? bytes.size() : std::min(step, bytes.size() - pos);
    parser.feed(std::string_view(bytes).substr(pos, n));
    pos += n;
    // One Response is reused for everything that becomes complete in this piece. Fields left over
    // from an earlier response would therefore show in the whole run but not in the bytewise one,
    // where a fresh object is made for each byte.
    Response r;
    for (;;) {
      auto outcome = parser.next(r, error);
      if (outcome == ResponseParser::Outcome::NeedMore) break;
      // Responses completed before the error are kept, so a caller can check both what was
      // accepted and why the parser stopped.
      if (outcome == ResponseParser::Outcome::Error) return out;
      out.push_back(r);
    }
  }
  return out;
}

// Parses the same bytes whole and one byte at a time; both must agree.
std::vector<Response> parse_both_ways(const std::string& bytes, std::string& error) {
  std::string error_bytewise;
  auto whole = parse_all(bytes, 0, error);
  auto bytewise = parse_all(bytes, 1, error_bytewise);
  // These are EXPECT checks because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_EQ(error, error_bytewise);
  EXPECT_EQ(whole.size(), bytewise.size());
  // Going only up to the shorter length keeps the indexing in range when the two sizes already
  // differ.
  for (std::size_t i = 0; i < std::min(whole.size(), bytewise.size()); ++i) {
    EXPECT_EQ(whole[i].status_line(), bytewise[i].status_line());
    EXPECT_EQ(whole[i].data.size(), bytewise[i].data.size());
  }
  return whole;
}

TEST(ImapProtocol, ParsesTheResponsesTheClientReliesOn) {
  // The literal sizes must match their bytes exactly: {12} covers Deleted "It" with its quotes,
  // and {20} covers 12 bytes for the Subject line, 6 for the A line and 2 for the blank one. After
  // editing a literal, recount its marker, or the rest of the stream is framed wrongly.
  std::string stream =
      "* OK [CAPABILITY IMAP4rev1 STARTTLS] Dovecot ready.\r\n"
      "* CAPABILITY IMAP4rev1 MOVE UIDPLUS\r\n"
      "* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n"
      "* LIST (\\Noselect) NIL {12}\r\nDeleted \"It\"\r\n"
      "* LIST () \".\" \"a \\\"q\\\" \\\\ b\"\r\n"
      "* 3 EXISTS\r\n"
      "* SEARCH 5 8\r\n"
      "* SEARCH\r\n"
      "* 2 FETCH (UID 8 FLAGS (\\Seen $Label) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
      "RFC822.HEADER {20}\r\nSubject: x\r\nA: b\r\n\r\n)\r\n"
      "* 1 FETCH (UID 5 BODY[] {0}\r\n)\r\n"
      "+ go ahead\r\n"
      "+\r\n"
      "A7 NO [TRYCREATE] Mailbox doesn't exist: Nope\r\n"
      "a8 ok done\r\n";
  std::string error;
  auto r = parse_both_ways(stream, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(r.size(), 14u);

  EXPECT_EQ(r[0].status, "OK");
  EXPECT_EQ(r[0].code, "CAPABILITY IMAP4rev1 STARTTLS");
  EXPECT_EQ(r[0].text, "Dovecot ready.");
  EXPECT_EQ(r[1].name(), "CAPABILITY");
  EXPECT_TRUE(r[1].data[2].is_atom("move"));

  EXPECT_EQ(r[2].name(), "LIST");
  // The four values are the word LIST, the flag list, the delimiter and the mailbox name, so the
  // name is at index 3.
  ASSERT_EQ(r[2].data.size(), 4u);
  ASSERT_TRUE(r[2].data[1].is_list());
  EXPECT_EQ(r[2].data[1].items[1].text, "\\Trash");
  EXPECT_EQ(r[2].data[2].text, "/");
  EXPECT_EQ(r[2].data[3].text, "Trash");
  EXPECT_EQ(r[3].data[2].type, Value::Type::Nil);
  EXPECT_EQ(r[3].data[3].text, "Deleted \"It\"");
  EXPECT_TRUE(r[4].data[1].items.empty());
  // On the wire each inner quote and the backslash are preceded by a backslash; the parsed text
  // holds only the characters themselves.
  EXPECT_EQ(r[4].data[3].text, "a \"q\" \\ b");

  EXPECT_EQ(r[5].name(), "EXISTS");
  EXPECT_EQ(r[5].data[0].number(), 3u);
  EXPECT_EQ(r[6].data.size(), 3u);
  // The only value is the word SEARCH itself, so an answer without matches has one value rather
  // than none.
  EXPECT_EQ(r[7].data.size(), 1u);

  EXPECT_EQ(r[8].name(), "FETCH");
  const auto& items = r[8].data[2].items;
  // Four name and value pairs make eight members; names sit at even indexes and their values right
  // after them, so UID is 0 and its number 1.
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[1].number(), 8u);
  EXPECT_EQ(items[3].items.size(), 2u);
  EXPECT_EQ(items[5].text, "17-Jul-1996 02:44:25 -0700");
  EXPECT_TRUE(items[6].is_atom("RFC822.HEADER"));
  EXPECT_EQ(items[7].text, "Subject: x\r\nA: b\r\n\r\n");
  EXPECT_TRUE(r[9].data[2].items[2].is_atom("BODY[]"));
  // A literal of zero bytes is an empty String, which callers can tell apart from Nil.
  EXPECT_EQ(r[9].data[2].items[3].type, Value::Type::String);
  EXPECT_EQ(r[9].data[2].items[3].text, "");

  EXPECT_EQ(r[10].kind, Response::Kind::Continuation);
  EXPECT_EQ(r[10].text, "go ahead");
  EXPECT_EQ(r[11].kind, Response::Kind::Continuation);
  EXPECT_EQ(r[12].kind, Response::Kind::Tagged);
  EXPECT_EQ(r[12].tag, "A7");
  EXPECT_EQ(r[12].status_line(), "NO [TRYCREATE] Mailbox doesn't exist: Nope");
  EXPECT_EQ(r[13].status, "OK");
}

TEST(ImapProtocol, SectionsWithBlanksStayOneAtom) {
  std::string error;
  auto r = parse_both_ways(
      "* 1 FETCH (BODY[HEADER.FIELDS (FROM TO)] {4}\r\nab\r\n UID 3)\r\n", error);
  ASSERT_EQ(r.size(), 1u) << error;
  // The blank and the parentheses inside the square brackets belong to the name. Split there, the
  // literal would no longer be member 1 nor the uid member 3.
  const auto& items = r[0].data[2].items;
  EXPECT_TRUE(items[0].is_atom("BODY[HEADER.FIELDS (FROM TO)]"));
  EXPECT_EQ(items[1].text, "ab\r\n");
  EXPECT_EQ(items[3].number(), 3u);
}

TEST(ImapProtocol, LiteralBytesAreTakenVerbatim) {
  // A literal holding CRLF, a literal marker, NUL and parentheses must not be
  // mistaken for response structure.
  std::string body("x {5}\r\n)(\0\"\r\n* 9 EXISTS\r\n", 26);
  // The body holds a NUL, so its length is given explicitly as 26, which takes in the string's
  // terminating NUL as well. The marker uses body.size(), so the announced size follows the body.
  std::string stream = "* 1 FETCH (UID 4 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body +
                       ")\r\nA1 OK done\r\n";
  std::string error;
  auto r = parse_both_ways(stream, error);
  ASSERT_EQ(r.size(), 2u) << error;
  EXPECT_EQ(r[0].data[2].items[3].text, body);
  EXPECT_EQ(r[1].tag, "A1");
}

TEST(ImapProtocol, LargeLiteralsSurviveEveryWayTheyArrive) {
  // Two message-sized literals in one response (held apart from the other
  // bytes) and a small one, whatever the pieces the bytes arrive in; the
  // first literal ends right where a marker could be misread.
  std::string big1(kHeldLiteralBytes, 'a');
  big1.replace(big1.size() - 9, 9, "{5}\r\n)\r\n");
  std::string big2(kHeldLiteralBytes + 12345, '\0');
  // Since 7 is odd, i * 7 runs through all 256 byte values before repeating, so CR, LF, NUL and
  // braces all occur in the literal.
  for (std::size_t i = 0; i < big2.size(); ++i) big2[i] = static_cast<char>(i * 7);
  auto literal = [](const std::string& b) { return "{" + std::to_string(b.size()) + "}\r\n" + b; };
  const std::string stream = "* 1 FETCH (BODY[1] " + literal(big1) + " BODY[2] " + literal(big2) +
                             " BODY[3] {3}\r\nxyz)\r\nA1 OK done\r\n";
  for (std::size_t step : {0, 1, 7, 4096, 65536, 300000}) {
    std::string error;
    auto r = parse_all(stream, step, error);
    ASSERT_EQ(r.size(), 2u) << "step " << step << ": " << error;
    const auto& items = r[0].data[2].items;
    ASSERT_EQ(items.size(), 6u) << "step " << step;
    // Comparing inside EXPECT_TRUE keeps a failure from printing hundreds of kilobytes, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(items[1].text == big1) << "step " << step;
    EXPECT_TRUE(items[3].text == big2) << "step " << step;
    EXPECT_EQ(items[5].text, "xyz");
    EXPECT_EQ(r[1].status_line(), "OK done");
  }
  // The same response parsed whole, with the literals in place.
  auto whole = parse_response(stream.substr(0, stream.find("A1 OK")));
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_TRUE(whole->data[2].items[3].text == big2);
  // A large literal cut short is still an incomplete response, not a value.
  std::string error;
  // Half of the stream ends inside the second literal, when the first is already complete, so the
  // parser must hold back a partly collected response.
  EXPECT_TRUE(parse_all(stream.substr(0, stream.size() / 2), 4096, error).empty());
  EXPECT_EQ(error, "");
}

// Takes the literals announced right after "BODY[2] " and keeps their bytes.
struct SectionSink : LiteralSink {
  std::vector<std::string> taken;
  std::size_t most_buffered = 0;
  // Not owned, and it must be set before the first literal bytes arrive, since literal_bytes reads
  // it without a check.
  const ResponseParser* parser = nullptr;

  bool take_literal(std::string_view line, std::uint64_t) override {
    const std::size_t marker = line.rfind('{');
    // "BODY[2] " is eight characters, so the eight before the marker are compared. When the marker
    // starts earlier than that, the shorter prefix cannot match and the literal is left to the
    // parser.
    if (line.substr(0, marker).substr(marker >= 8 ? marker - 8 : 0) != "BODY[2] ") return false;
    // The entry is opened here and not on the first bytes, so a {0} literal still leaves an empty
    // string in the list.
    taken.emplace_back();
    return true;
  }
  void literal_bytes(std::string_view bytes) override {
    taken.back().append(bytes);
    // Asking in the middle of the callback catches the amount held while the literal is still
    // passing through, which would no longer be visible after next() returns.
    most_buffered = std::max(most_buffered, parser->buffered());
  }
};

TEST(ImapProtocol, StreamsChosenLiteralsToASinkWithoutBufferingThem) {
  std::string part(kHeldLiteralBytes * 3 + 17, '\0');
  for (std::size_t i = 0; i < part.size(); ++i) part[i] = static_cast<char>(i * 13);
  part.replace(part.size() - 9, 9, "{5}\r\n)\r\n");  // looks like framing, is not
  auto literal = [](const std::string& b) { return "{" + std::to_string(b.size()) + "}\r\n" + b; };
  // The section asked for comes with a large, a four-byte and an empty literal, so being streamed
  // depends on the sink's answer and not on size. Its refused neighbours, before it in the first
  // response and after it in the second, must keep their bytes and places.
  const std::string stream = "* 1 FETCH (UID 9 BODY[1] {3}\r\nabc BODY[2] " + literal(part) +
                             ")\r\n* 2 FETCH (UID 10 BODY[2] {4}\r\nwxyz BODY[3] {2}\r\nhi)\r\n"
                             "* 3 FETCH (UID 11 BODY[2] {0}\r\n)\r\nA1 OK done\r\n";
  for (std::size_t step : {0, 1, 7, 4096, 65536, 1000000}) {
    ResponseParser parser;
    SectionSink sink;
    sink.parser = &parser;
    // Only markers met from now on are offered, so the sink has to be in place before the first
    // feed.
    parser.set_literal_sink(&sink);
    std::vector<Response> out;
    std::string error;
    for (std::size_t pos = 0; pos < stream.size();) {
      const std::size_t n = step == 0 ? stream.size() : std::min(step, stream.size() - pos);
      parser.feed(std::string_view(stream).substr(pos, n));
      pos += n;
      Response r;
      while (parser.next(r, error) == ResponseParser::Outcome::Ready) out.push_back(r);
      ASSERT_EQ(error, "") << "step " << step;
    }
    ASSERT_EQ(out.size(), 4u) << "step " << step;
    ASSERT_EQ(sink.taken.size(), 3u) << "step " << step;
    EXPECT_TRUE(sink.taken[0] == part) << "step " << step;
    EXPECT_EQ(sink.taken[1], "wxyz");
    EXPECT_EQ(sink.taken[2], "");
    // The streamed literals are empty strings in place; the others intact.
    const auto& first = out[0].data[2].items;
    EXPECT_EQ(first[3].text, "abc");
    EXPECT_EQ(first[5].type, Value::Type::String);
    EXPECT_EQ(first[5].text, "");
    EXPECT_EQ(out[1].data[2].items[3].text, "");
    EXPECT_EQ(out[1].data[2].items[5].text, "hi");
    EXPECT_EQ(out[3].status_line(), "OK done");
    // Fed in pieces, no more than about one piece is held while it streams.
    if (step != 0 && step <= 65536) {
      // At step 4096 the bound is 4224 bytes, while the literal has more than 786,432, so a parser
      // that collected it would fail here. The 128 extra bytes leave room for the short text
      // around it.
      EXPECT_LE(sink.most_buffered, step + 128) << "step " << step;
    }
  }
}

TEST(ImapProtocol, MalformedResponsesAreErrors) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"* LIST (\\A \"/\" x\r\n", "unterminated list"},
      {"* LIST () \"/ x\r\n", "unterminated quoted string"},
      {"* 1 FETCH (UID 1))\r\n", "unexpected ')'"},
      {"A1 MAYBE fine\r\n", "tagged response without OK, NO or BAD"},
      {"* OK [ALERT no end\r\n", "unterminated response code"},
      {"\r\n", "empty response line"},
      {"* 1 FETCH (BODY[ {3}\r\nabc)\r\n", "unterminated section brackets"},
      {"* 1 FETCH (X {99999999999}\r\n", "literal larger than 1073741824 bytes"},
      {"* X " + std::string(100, '(') + std::string(100, ')') + "\r\n",
       "lists nested too deeply"},
  };
  for (const auto& c : cases) {
    std::string error;
    // The valid response behind each bad one would turn up in r if the parser skipped the bad line
    // instead of stopping.
    auto r = parse_both_ways(c.bytes + "A2 OK after\r\n", error);
    EXPECT_TRUE(r.empty()) << c.bytes;
    EXPECT_EQ(error, c.error) << c.bytes;
  }
}

TEST(ImapProtocol, StopsAnEndlessLine) {
  ResponseParser parser;
  std::string chunk(1 << 20, 'x');
  parser.feed("* OK ");
  Response r;
  std::string error;
  ResponseParser::Outcome outcome = ResponseParser::Outcome::NeedMore;
  std::size_t fed = 0;
  // After 64 chunks the line has 67,108,864 bytes plus the five of "* OK ", which is over the
  // limit. The bound on fed ends the loop even if the error does not come.
  while (outcome == ResponseParser::Outcome::NeedMore && fed <= kMaxLineBytes + chunk.size()) {
    parser.feed(chunk);
    fed += chunk.size();
    outcome = parser.next(r, error);
  }
  EXPECT_EQ(outcome, ResponseParser::Outcome::Error);
  EXPECT_EQ(error, "response line longer than 67108864 bytes");
  // The error is sticky: the stream cannot be trusted any more.
  parser.feed("\r\nA1 OK x\r\n");
  EXPECT_EQ(parser.next(r, error), ResponseParser::Outcome::Error);
}

TEST(ImapProtocol, BoundsTheValuesOfOneResponse) {
  // Two-byte atoms fit many to a line, but their parsed form takes far more
  // memory than their bytes; nested ones count too.
  EXPECT_TRUE(parse_response("* SEARCH 1 2 3 4 5 6 7 8\r\n", {}, 8).ok());
  // The limit of 8 admits eight numbers after SEARCH but not nine. The seven flags of the FETCH
  // alone would stay below it, so that line fails only because values at different depths add up
  // in one count.
  for (const char* bytes : {"* SEARCH 1 2 3 4 5 6 7 8 9\r\n", "* 1 FETCH (FLAGS (a b c d e f g))\r\n"}) {
    auto parsed = parse_response(bytes, {}, 8);
    ASSERT_FALSE(parsed.ok()) << bytes;
    EXPECT_EQ(parsed.error().cause, "more than 8 values in one response");
  }
  EXPECT_EQ(kMaxValues, std::size_t{4} << 20);
}

TEST(ImapProtocol, AnswerBudgetCountsBytesResponsesAndParsedValues) {
  Response small = parse_response("* 3 EXISTS\r\n").value();
  Response search = parse_response("* SEARCH 1 2 3 4 5 6 7 8\r\n").value();
  // A response is charged its own size plus one Value for each parsed value: two for "3" and
  // EXISTS, nine for SEARCH and its eight numbers. Using sizeof keeps the sums right on platforms
  // with other string sizes.
  const std::uint64_t cost_small = sizeof(Response) + 2 * sizeof(Value);
  const std::uint64_t cost_search = sizeof(Response) + 9 * sizeof(Value);

  AnswerBudget responses(1 << 30, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(responses.parsed(small), std::nullopt);
  EXPECT_EQ(responses.parsed(small),
            "answer too large: more than 3 responses to one command; connection dropped");
  responses.start();  // a new command starts from nothing
  EXPECT_EQ(responses.parsed(small), std::nullopt);

  // 100 bytes and the small response fill this budget exactly, which is still allowed; the one
  // byte after that exceeds it.
  AnswerBudget bytes(cost_small + 100, 10);
  EXPECT_EQ(bytes.received(100), std::nullopt);
  EXPECT_EQ(bytes.parsed(small), std::nullopt);
  EXPECT_EQ(bytes.received(1),
            "answer too large: more than " + std::to_string(cost_small + 100) +
                " bytes for one command; connection dropped");

  // Few bytes, many values: the parsed form counts.
  AnswerBudget values(cost_search - 1, 10);
  EXPECT_EQ(values.received(26), std::nullopt);
  EXPECT_NE(values.parsed(search), std::nullopt);

  AnswerBudget defaults;
  // Neither amount is over the limit alone; together they pass 1024 + 64 = 1088 MiB by 1000 bytes,
  // so this also shows that calls add up.
  EXPECT_EQ(defaults.received(kMaxLiteralBytes + 1000), std::nullopt);
  EXPECT_EQ(defaults.received(kMaxLineBytes),
            "answer too large: more than 1088 MiB for one command; connection dropped");
}

TEST(ImapProtocol, IncompleteInputWaitsForMore) {
  // The input stops inside an atom, three bytes into a ten-byte literal, and between CR and LF; a
  // lone CR does not end a response.
  for (std::string partial : {"* 3 EXI", "* 1 FETCH (BODY[] {10}\r\nabc", "A1 OK done\r"}) {
    ResponseParser parser;
    parser.feed(partial);
    Response r;
    std::string error;
    EXPECT_EQ(parser.next(r, error), ResponseParser::Outcome::NeedMore) << partial;
  }
}

TEST(ImapProtocol, QuotedStringsEscapeAndRefuseLineBreaks) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"INBOX", "\"INBOX\""},
                                         {"Deleted Items", "\"Deleted Items\""},
                                         {"a\"b\\c", "\"a\\\"b\\\\c\""},
                                         {"", "\"\""},
                                         {"&AOQ-", "\"&AOQ-\""}}) {
    auto q = quote_string(c.in);
    ASSERT_TRUE(q.ok()) << c.in;
    EXPECT_EQ(*q, c.out);
  }
  // A line break inside an argument would end the command, and the server would read what follows
  // as a new one. The text with NUL needs its length, or the constructor would stop at "a".
  for (std::string bad : {std::string("a\r\nb"), std::string("x\n"), std::string("a\0b", 3),
                          std::string("\rLOGOUT")}) {
    auto q = quote_string(bad);
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error().text(), "imap: argument holds CR, LF or NUL and cannot be sent");
  }
}

TEST(ImapProtocol, UidSetsAndFlagLists) {
  // The uids keep the caller's order and are not sorted.
  EXPECT_EQ(uid_set({4, 2, 9}), "4,2,9");
  EXPECT_EQ(uid_set({4294967295u}), "4294967295");
  EXPECT_EQ(*flag_list({"\\Seen"}), "(\\Seen)");
  EXPECT_EQ(*flag_list({"\\Deleted", "$Label1"}), "(\\Deleted $Label1)");
  EXPECT_EQ(*flag_list({}), "()");
  // The first entry would close the list and carry on the command with words of its own. The
  // others break the atom rule through a blank, a backslash with nothing after it, a line break,
  // quotes and a second backslash.
  for (std::string bad : {"\\Seen) UID EXPUNGE (", "a b", "\\", "x\r\n", "\"q\"", "\\\\Seen"}) {
    EXPECT_FALSE(flag_list({bad}).ok()) << bad;
  }
}

}  // namespace
}  // namespace vb::imap
