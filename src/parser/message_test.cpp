/*
 * Checks message reading from end to end: messages are built as strings, parsed, and compared with
 * the expected JSON or reply data. Most read tests go through a helper that parses the same bytes
 * twice, once whole and once from a feed filled by a second thread, and expects equal results.
 * That covers both overloads with one set of cases. Other tests cover header decoding limits, id
 * lists, streamed reads that are restarted or given up, and the data for replies. Tables of cases
 * carry a name or their input into the failure message.
 */
#include "parser/message.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/message_feed.h"
#include "common/text.h"
#include "parser/mime_decode.h"
#include "parser/streamed_read.h"

namespace vb::test {

using namespace std::string_literals;
namespace {

// Joins lines with CRLF, as messages arrive over IMAP.
std::string crlf(const std::vector<std::string>& lines) {
  // The last line gets a CRLF too, so a body built this way ends in a line break.
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

// read_message_json over a feed that another thread fills in uneven
// pieces while the message is parsed; the feed is closed after `cut`
// bytes when that is short of the whole.
Result<Json> read_fed(std::string_view raw, std::uint32_t max_chars,
                      std::size_t cut = std::string_view::npos) {
  // The feed is told the full size even when `cut` sends less. That difference is what lets the
  // reader notice a short message.
  MessageFeed feed(raw.size());
  std::thread writer([&] {
    // Seeding with the size gives a message the same piece sizes on each run with the same
    // library, so a failure can be repeated.
    std::mt19937 random(static_cast<unsigned>(raw.size()));
    const std::string_view sent = raw.substr(0, cut);
    for (std::size_t at = 0; at < sent.size();) {
      // Pieces run from 1 to 70,000 bytes. substr shortens the last one to what is left, while
      // `at` may step past the end and stop the loop.
      const std::size_t piece = std::uniform_int_distribution<std::size_t>(1, 70'000)(random);
      feed.append(sent.substr(at, piece));
      at += piece;
      // Giving way after some of the pieces lets the parser run between them, so that it meets a
      // partly filled feed.
      if (piece % 3 == 0) std::this_thread::yield();
    }
    // A complete message needs no close: the feed knows it is whole from the announced size.
    // Closing early is what ends the wait of a reader still short of bytes.
    if (sent.size() < raw.size()) feed.close();
  });
  auto result = read_message_json(feed, max_chars);
  // The thread refers to `feed`, `raw` and `cut` by reference, so it must end before they go. On a
  // failed read it may still be appending at this point.
  writer.join();
  return result;
}

// Reads `raw` whole and while it arrives, and expects the two alike.
Result<Json> read_both(const std::string& raw, std::uint32_t max_chars) {
  // Two failures count as alike, which lets tests of broken input use this helper. The values are
  // compared when both reads succeeded, since there is nothing to dereference otherwise. The
  // result of the whole read is the one returned.
  auto result = read_message_json(raw, max_chars);
  auto fed = read_fed(raw, max_chars);
  EXPECT_EQ(fed.ok(), result.ok());
  if (fed.ok() && result.ok()) {
    EXPECT_EQ(*fed, *result);
  }
  return result;
}

// For messages that must succeed. The rendered JSON has to be valid UTF-8 whatever bytes the
// message held, so each test that calls this checks that as well.
Json read(const std::string& raw, std::uint32_t max_chars = 20000) {
  auto result = read_both(raw, max_chars);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text());
  if (!result.ok()) return Json();
  EXPECT_TRUE(is_valid_utf8(render_compact(*result)));
  return *result;
}

// A single-part message with the given extra headers and body.
std::string simple(const std::string& headers, const std::string& body) {
  // Each header in `headers` must end in CRLF itself, as the CRLF added here is the blank line
  // before the body. A From line always comes first, so a case that supplies its own From relies
  // on the last one winning.
  return "From: a@example.org\r\n" + headers + "\r\n" + body;
}

// The plain part wins although an HTML part follows it. The headers add a quoted name with a
// comma, a group, an empty group and a folded References line.
TEST(ReadMessage, AlternativeTakesPlainPartTidiedAndReadsHeaders) {
  const std::string raw = crlf({
      "From: \"Doe, Jane\" <jane@example.org>",
      "To: bob@example.org, Carol <carol@example.org>",
      "Cc: Team: dave@example.org, \"Eve\" <eve@example.org>;, Undisclosed:;",
      "Subject:  Quarterly report  ",
      "Date: Tue, 2 Jan 2024 10:00:00 +0100",
      "Message-ID: <AbC.123@Example.org>",
      "In-Reply-To: <parent@example.org>",
      "References: <p1@x> <p2@x>\r\n <p3@x>",
      "MIME-Version: 1.0",
      "Content-Type: multipart/alternative; boundary=\"b1\"",
      "",
      "--b1",
      "Content-Type: text/plain; charset=utf-8",
      "",
      "Hello  ",
      "",
      "",
      "",
      "  indented",
      "--b1",
      "Content-Type: text/html; charset=utf-8",
      "",
      "<p>Hello HTML</p>",
      "--b1--",
  });
  const Json j = read(raw);
  EXPECT_EQ(j["subject"], "Quarterly report");
  EXPECT_EQ(j["from"], "Doe, Jane <jane@example.org>");
  EXPECT_EQ(j["to"], "bob@example.org, Carol <carol@example.org>");
  // Group names vanish: the members of "Team" stand in place and "Undisclosed:;" adds nothing.
  EXPECT_EQ(j["cc"], "dave@example.org, Eve <eve@example.org>");
  EXPECT_EQ(j["date"], "2024-01-02T10:00:00+01:00");
  EXPECT_EQ(j["messageId"], "AbC.123@Example.org");
  EXPECT_EQ(j["inReplyTo"], "parent@example.org");
  EXPECT_EQ(j["references"], "p3@x");
  // Tidying drops the spaces after "Hello" and brings three blank lines down to one, but keeps the
  // indentation of the next line.
  EXPECT_EQ(j["text"], "Hello\n\n  indented");
  EXPECT_EQ(j["truncated"], false);
  EXPECT_EQ(j["attachments"], Json::array());
  // Counting the keys catches a new one that the checks above would not notice.
  EXPECT_EQ(j.size(), 11u);
}

// Each row reads a small message and checks one key, with null expected for missing, blank or
// unreadable values.
TEST(ReadMessage, HeaderValues) {
  struct Case {
    const char* name;
    std::string headers;
    const char* key;
    Json expected;
  };
  // Rows worth tracing: white space between two encoded words is dropped and "_" stands for a
  // space, so "Caf=E9" and "_au_lait" join as "Café au lait". Raw bytes 93 and 94 are read as
  // windows-1252 quotation marks. The bytes F4 BF 92 8B lie beyond the last Unicode character, so
  // each of the four becomes its own replacement character.
  const std::vector<Case> cases = {
      {"last subject wins", "Subject: first\r\nsubject: second\r\n", "subject", "second"},
      {"blank subject is null", "Subject:   \r\n", "subject", nullptr},
      {"missing subject is null", "", "subject", nullptr},
      {"padded base64 words all kept", "Subject: =?UTF-8?B?YQ==?= =?UTF-8?B?Yg==?=\r\n", "subject",
       "ab"},
      {"padded words split inside a character",
       "Subject: =?UTF-8?B?w6k=?=\r\n =?UTF-8?B?bMOodmU=?=\r\n", "subject", "\u00e9l\u00e8ve"},
      {"q words and latin-1", "Subject: =?ISO-8859-1?Q?Caf=E9?= =?utf-8?q?_au_lait?=\r\n",
       "subject", "Caf\u00e9 au lait"},
      {"encoded word inside a word", "Subject: prefix=?UTF-8?Q?caf=C3=A9?=suffix\r\n", "subject",
       "prefixcaf\u00e9suffix"},
      {"unterminated word kept", "Subject: a =?UTF-8?Q?unterminated\r\n", "subject",
       "a =?UTF-8?Q?unterminated"},
      {"unknown encoding kept", "Subject: =?UTF-8?X?abc?=\r\n", "subject", "=?UTF-8?X?abc?="},
      {"raw 8-bit windows-1252", "Subject: \x93quoted\x94\r\n", "subject", "\u201cquoted\u201d"},
      {"invalid utf-8 repaired", "Subject: x \xF4\xBF\x92\x8B y\r\n", "subject",
       "x \ufffd\ufffd\ufffd\ufffd y"},
      {"encoded display name", "From: =?UTF-8?B?SsOpcsO0bWU=?= <j@example.org>\r\n", "from",
       "J\u00e9r\u00f4me <j@example.org>"},
      {"padded words in a display name",
       "From: =?UTF-8?B?SmFu?= =?UTF-8?B?ZQ==?= =?UTF-8?B?IERvZQ==?= <j@x.org>\r\n", "from",
       "Jane Doe <j@x.org>"},
      {"last from wins", "From: a@x.org\r\nFrom: b@x.org\r\n", "from", "b@x.org"},
      {"unparsable addresses are null", "To: not an address\r\n", "to", nullptr},
      {"empty group is null", "To: Undisclosed recipients:;\r\n", "to", nullptr},
      {"date +0000 is Z", "Date: Tue, 2 Jan 2024 10:00:00 +0000\r\n", "date",
       "2024-01-02T10:00:00Z"},
      {"date -0000 is Z", "Date: Tue, 2 Jan 2024 10:00:00 -0000\r\n", "date",
       "2024-01-02T10:00:00Z"},
      {"date west of UTC keeps its offset", "Date: 2 Jan 2024 23:59:59 -0530\r\n", "date",
       "2024-01-02T23:59:59-05:30"},
      {"date before 1970", "Date: Fri, 01 Jan 1960 00:00:00 +0000\r\n", "date",
       "1960-01-01T00:00:00Z"},
      {"garbage date is null", "Date: garbage\r\n", "date", nullptr},
      {"message id without brackets", "Message-ID: Abc@Example.org\r\n", "messageId",
       "Abc@Example.org"},
      {"empty message id is null", "Message-ID: <>\r\n", "messageId", nullptr},
      {"missing message id is null", "", "messageId", nullptr},
      {"references without brackets", "References: p1@x p2@x p3@x\r\n", "references", "p3@x"},
      {"references mixed", "References: <p1@x> p2@x, <p3@x>\r\n", "references", "p3@x"},
      {"in-reply-to with words", "In-Reply-To: Your message of Mon <p1@x>\r\n", "inReplyTo",
       "p1@x"},
  };
  for (const Case& c : cases) {
    const Json j = read(simple(c.headers, "body\r\n"));
    EXPECT_EQ(j[c.key], c.expected) << c.name;
  }
}

// `unit` repeated to at least `bytes` bytes.
std::string repeated(std::string_view unit, std::size_t bytes) {
  // Whole units are added, so the result can run past `bytes` by up to one unit less a byte.
  // `unit` must not be empty, or the loop would never end.
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

TEST(DecodeHeaderText, DecodesTheStartOfALongValueAndKeepsTheRest) {
  // Words are never cut: the cut falls at the last space within the limit.
  std::string words = repeated("=?UTF-8?B?w6k=?= ", 3 * kMaxDecodedHeaderBytes);
  words.pop_back();  // unfolding drops a trailing space
  // The text is three times the limit, so the cut has to fall inside it, and on one of the spaces
  // between words.
  const std::size_t cut = decoded_prefix_size(words);
  ASSERT_LE(cut, kMaxDecodedHeaderBytes);
  EXPECT_EQ(words[cut], ' ');
  const std::string text = decode_header_text(words);
  // A word takes 16 bytes and its space one. A cut on the space after n words is at 17n - 1, so
  // (cut + 1) / 17 gives n.
  const std::size_t decoded_words = (cut + 1) / 17;  // 17 bytes a word with its space
  // Each decoded "é" takes two bytes, hence the doubling. The undecoded rest follows unchanged,
  // starting with the space at the cut.
  EXPECT_EQ(text, repeated("\u00e9", decoded_words * 2) + words.substr(cut));

  // Without white space the cut never splits a UTF-8 sequence.
  const std::string accents = repeated("\u00e9", 2 * kMaxDecodedHeaderBytes);
  // The leading "x" puts the start of each two-byte "é" at an odd offset. The limit then falls in
  // the middle of one, and the cut steps back a byte. Without the "x" the limit is already a
  // boundary.
  EXPECT_EQ(decoded_prefix_size("x" + accents), kMaxDecodedHeaderBytes - 1);
  EXPECT_EQ(decoded_prefix_size(accents), kMaxDecodedHeaderBytes);
  EXPECT_EQ(decode_header_text(accents), accents);
  // A value shorter than the limit is decoded whole: 6 bytes for "short " and 7 for the unclosed
  // word make 13.
  EXPECT_EQ(decoded_prefix_size("short =?a?B?x"), 13u);
}

// The same long run of unclosed words goes into From, Subject, Message-ID and both file name
// parameters, so each of those paths meets it in one message.
TEST(ReadMessage, HeadersFullOfUnclosedWordsKeepTheirText) {
  // Each of these took seconds to decode; now the start is decoded and the
  // rest kept, and the other fields read as usual.
  const std::string hostile = repeated("=?a?B?x", 200 * 1024);
  // The last 150 KiB of at least 200 KiB must come through unchanged, which leaves at most 50 KiB
  // or so at the start for decoding.
  const std::string tail = hostile.substr(hostile.size() - 150 * 1024);
  const std::string raw = crlf({"From: " + hostile + " <a@example.org>", "Subject: " + hostile,
                                "Message-ID: " + hostile, "To: b@example.org",
                                "Content-Type: multipart/mixed; boundary=b", "", "--b",
                                "Content-Type: text/plain", "", "body", "--b",
                                "Content-Type: application/pdf; name=\"" + hostile + "\"",
                                "Content-Disposition: attachment; filename=\"" + hostile + "\"",
                                "", "pdf", "--b--"});
  const Json j = read(raw);
  const std::string subject = j["subject"].get<std::string>();
  // A lower bound and not an exact size: decoding may shorten the start, but by no more than the
  // bytes it covers.
  EXPECT_GE(subject.size(), hostile.size() - kMaxDecodedHeaderBytes);
  EXPECT_TRUE(subject.ends_with(tail));
  EXPECT_EQ(j["to"], "b@example.org");
  EXPECT_TRUE(j["from"].get<std::string>().ends_with(tail + " <a@example.org>"));
  EXPECT_EQ(j["text"], "body");
  ASSERT_EQ(j["attachments"].size(), 1u);
  EXPECT_EQ(j["attachments"][0]["contentType"], "application/pdf");
  // "pdf" alone is 3 bytes; the line break before a boundary belongs to the boundary and not to
  // the part.
  EXPECT_EQ(j["attachments"][0]["size"], 3);

  // A reply reads the subject through the same decoder, so the same tail must survive there.
  auto original = read_original(raw);
  ASSERT_TRUE(original.ok());
  EXPECT_TRUE(original->subject.ends_with(tail));
}

// Covers which part becomes the body and which of the two HTML conversions is used.
TEST(ReadMessage, BodyTextChoice) {
  struct Case {
    const char* name;
    std::string raw;
    const char* expected;
  };
  // The two conversions differ visibly. For an HTML-only message, neighbouring divs run together
  // as "xy", whereas the fallback after a blank plain part sets "one" and "two" apart with an
  // empty line. A text part marked as an attachment, or one inside a forwarded message, is passed
  // over even when it comes first.
  const std::vector<Case> cases = {
      {"text only", simple("", "Just text\r\n\r\n"), "Just text"},
      {"html only uses the parser's rendering",
       simple("Content-Type: text/html\r\n",
              "<html><head><title>T</title></head><body><p>Hello <b>big</b>"
              "<i>World</i></p><div>x</div><div>y</div>Tom &amp; Jerry &eacute;<br>end</body>"),
       "Hello bigWorld\nxyTom & Jerry \u00e9\nend"},
      {"blank plain part falls back to html_to_text",
       crlf({"Content-Type: multipart/alternative; boundary=b", "", "--b",
             "Content-Type: text/plain", "", "   ", "--b", "Content-Type: text/html", "",
             "<div>one</div><div>two</div><ul><li>three</li></ul>", "--b--"}),
       "one\n\ntwo\n\nthree"},
      {"blank text only", simple("", " \r\n\r\n"), ""},
      {"no body part at all",
       crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b",
             "Content-Type: application/pdf", "", "%PDF", "--b--"}),
       ""},
      {"text attachment is not the body",
       crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain",
             "Content-Disposition: attachment; filename=a.txt", "", "attached", "--b",
             "Content-Type: text/plain", "", "the body", "--b--"}),
       "the body"},
      {"forwarded message's text is not the body",
       crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: message/rfc822",
             "", "Subject: inner", "", "inner text", "--b", "Content-Type: text/plain", "",
             "outer text", "--b--"}),
       "outer text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.raw)["text"], c.expected) << c.name;
  }
}

// The plain part is blank, which is what leads to the conversion that expands references.
TEST(ReadMessage, InlineReferencesBecomeDataUris) {
  const std::string raw = crlf({
      "Content-Type: multipart/related; boundary=r",
      "",
      "--r",
      "Content-Type: multipart/alternative; boundary=a",
      "",
      "--a",
      "Content-Type: text/plain",
      "",
      "",
      "--a",
      "Content-Type: text/html",
      "",
      "<p>see cid:logo@x and <img src=\"cid:logo@x\"> and cid:other</p>",
      "--a--",
      "--r",
      "Content-Type: image/PNG; name=logo.png",
      "Content-ID:  <<logo@x>> ",
      "Content-Transfer-Encoding: base64",
      "",
      "iVBORw==",
      "--r--",
  });
  const Json j = read(raw);
  // The reference in the img attribute goes away with its tag, leaving two spaces between the
  // "and"s. "cid:other" names no part and stays as written. The media type keeps its capitals, and
  // the doubled brackets around the Content-ID do not matter.
  EXPECT_EQ(j["text"], "see data:image/PNG;base64,iVBORw== and  and cid:other");
  // An image used inline is still listed as an attachment. "iVBORw==" decodes to 4 bytes.
  ASSERT_EQ(j["attachments"].size(), 1u);
  EXPECT_EQ(j["attachments"][0]["filename"], "logo.png");
  EXPECT_EQ(j["attachments"][0]["size"], 4);
}

TEST(ReadMessage, InlineReferencesExpandOnlyAsFarAsTheTextIsReturned) {
  // Thousands of references to one large inline image: the text stops at
  // the limit however many references follow.
  std::string html;
  for (int i = 0; i < 4000; ++i) html += "<img src=\"cid:big@x\"> cid:big@x ";
  std::string image;
  // A line of 76 base64 characters holds 57 bytes, so the image decodes to 2800 * 57 = 159,600
  // bytes.
  for (int i = 0; i < 2800; ++i) image += std::string(76, 'A') + "\r\n";  // about 160 KB decoded
  const std::string raw = crlf({"Content-Type: multipart/related; boundary=r", "", "--r",
                                "Content-Type: multipart/alternative; boundary=a", "", "--a",
                                "Content-Type: text/plain", "", "", "--a",
                                "Content-Type: text/html", "", html, "--a--", "--r",
                                "Content-Type: image/png", "Content-ID: <big@x>",
                                "Content-Transfer-Encoding: base64", "", image, "--r--"});
  const Json j = read(raw, 500);
  // The prefix "data:image/png;base64," takes 22 of the 500 characters and leaves 478 for image
  // data. The first img tag adds no text, so the result starts with the URI.
  EXPECT_EQ(j["text"].get<std::string>(), "data:image/png;base64," + std::string(478, 'A'));
  EXPECT_EQ(j["truncated"], true);
  // The limit applies to the text alone; the attachment size is still that of the full image.
  EXPECT_EQ(j["attachments"][0]["size"], 2800 * 57);
}

// Each attachment gets its name another way: from the disposition in preference to the type, from
// the type's name, not at all, from a percent-encoded parameter, and from encoded words.
TEST(ReadMessage, AttachmentList) {
  // The last CRLF is taken off where `inner` is inserted, since the helper adds one that then
  // belongs to the boundary. The size expected for the forwarded message is therefore inner.size()
  // - 2.
  const std::string inner = crlf({"From: x@y.org", "Subject: inner", "", "inner body"});
  const std::string raw = crlf({
      "Content-Type: multipart/mixed; boundary=m",
      "",
      "--m",
      "Content-Type: text/plain",
      "",
      "See attached.",
      "--m",
      "Content-Type: application/pdf; name=\"ignored.pdf\"",
      "Content-Disposition: attachment; filename=\"report.pdf\"",
      "Content-Transfer-Encoding: base64",
      "",
      "JVBERi0xLjQK",  // "%PDF-1.4\n": 9 bytes
      "--m",
      "Content-Type: image/jpeg; name=photo.jpg",
      "Content-Disposition: inline",
      "Content-ID: <photo@x>",
      "Content-Transfer-Encoding: base64",
      "",
      "/9j/4A==",
      "--m",
      "Content-Type: message/rfc822",
      "",
      inner.substr(0, inner.size() - 2),
      "--m",
      "Content-Disposition: attachment; filename*=UTF-8''%C3%A9t%C3%A9%20report.txt",
      "",
      "abc",
      "--m",
      "Content-Type: application/octet-stream; name=\"=?UTF-8?B?w6k=?= =?UTF-8?B?dMOpLnBkZg==?=\"",
      "",
      "xyz",
      "--m--",
  });
  const Json j = read(raw);
  EXPECT_EQ(j["text"], "See attached.");
  const Json expected = Json::parse(R"([
    {"index":0,"filename":"report.pdf","contentType":"application/pdf","size":9},
    {"index":1,"filename":"photo.jpg","contentType":"image/jpeg","size":4},
    {"index":2,"filename":null,"contentType":"message/rfc822","size":)" +
                                    std::to_string(inner.size() - 2) + R"(},
    {"index":3,"filename":"été report.txt","contentType":"application/octet-stream","size":3},
    {"index":4,"filename":"été.pdf","contentType":"application/octet-stream","size":3}
  ])");
  // Indexes start at the first attachment, so the text part takes no number. The part without a
  // Content-Type is expected as application/octet-stream, not as text.
  EXPECT_EQ(j["attachments"], expected);
}

// Here the message itself is the attachment, with no multipart around it. The text is empty and
// not null. The 12 base64 characters give 9 bytes, and the line break after them does not count.
TEST(ReadMessage, OnlyAPdfAttachment) {
  const std::string raw = crlf({
      "Subject: pdf",
      "Content-Type: application/pdf",
      "Content-Disposition: attachment; filename=only.pdf",
      "Content-Transfer-Encoding: base64",
      "",
      "JVBERi0xLjQK",
  });
  const Json j = read(raw);
  EXPECT_EQ(j["text"], "");
  EXPECT_EQ(j["truncated"], false);
  EXPECT_EQ(j["attachments"], Json::parse(R"([{"index":0,"filename":"only.pdf",
      "contentType":"application/pdf","size":9}])"));
}

TEST(ReadMessage, LegacyCharsetsBecomeUtf8) {
  struct Case {
    const char* charset;
    std::string encoding;
    std::string body;
    const char* expected;
  };
  // Labels are not taken at their word: iso-8859-1 text with bytes 93 and 94 is read as
  // windows-1252, and UTF-8 under us-ascii still gives "é". With an unknown or absent charset, a
  // byte that is not UTF-8 becomes a replacement character. So does a Shift_JIS lead byte with
  // nothing after it.
  const std::vector<Case> cases = {
      {"ISO-8859-1", "8bit", "Caf\xE9", "Caf\u00e9"},
      {"iso-8859-1", "8bit", "\x93q\x94", "\u201cq\u201d"},
      {"iso-8859-15", "quoted-printable", "=A4 5", "\u20ac 5"},
      {"windows-1252", "quoted-printable", "=80 =96", "\u20ac \u2013"},
      {"windows-1251", "8bit", "\xCF\xF0\xE8\xE2\xE5\xF2", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"KOI8-R", "base64", "8NLJ18XU", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"Shift_JIS", "8bit", "\x93\xfa\x96\x7b", "\u65e5\u672c"},
      {"GB2312", "8bit", "\xC4\xE3\xBA\xC3", "\u4f60\u597d"},
      {"GBK", "8bit", "\x81\x40", "\u4e02"},
      {"utf-8", "8bit", "ok \xFF end", "ok \ufffd end"},
      {"us-ascii", "8bit", "Caf\xC3\xA9", "Caf\u00e9"},
      {"x-bogus-charset", "8bit", "a\xE9z", "a\ufffdz"},
      {"", "8bit", "a\xE9z", "a\ufffdz"},
      {"windows-1251", "8bit", "ok", "ok"},
      {"Shift_JIS", "8bit", "a\x81", "a\ufffd"},
  };
  for (const Case& c : cases) {
    // An empty charset leaves the parameter out altogether, which is a different case from an
    // unknown name.
    const std::string type = std::string("Content-Type: text/plain") +
                             (*c.charset ? std::string("; charset=") + c.charset : "");
    const std::string raw =
        simple(type + "\r\nContent-Transfer-Encoding: " + c.encoding + "\r\n", c.body);
    EXPECT_EQ(read(raw)["text"], c.expected) << c.charset << " " << c.body;
  }
}

TEST(ReadMessage, TruncationCountsCharacters) {
  struct Case {
    std::string body;
    std::uint32_t max;
    const char* text;
    bool truncated;
  };
  // "héllo wörld" is 11 characters but 13 bytes, so a limit of 11 returns it whole and
  // untruncated. An emoji of four bytes counts as one. With a limit of 0, text counts as truncated
  // when there was any, and an empty body does not.
  const std::vector<Case> cases = {
      {"h\u00e9llo w\u00f6rld", 5, "h\u00e9llo", true},
      {"h\u00e9llo w\u00f6rld", 11, "h\u00e9llo w\u00f6rld", false},
      {"h\u00e9llo w\u00f6rld", 0, "", true},
      {"\U0001F600\U0001F600", 1, "\U0001F600", true},
      {"", 0, "", false},
  };
  for (const Case& c : cases) {
    const Json j = read(simple("Content-Type: text/plain; charset=utf-8\r\n", c.body), c.max);
    EXPECT_EQ(j["text"], c.text) << c.body << " max " << c.max;
    EXPECT_EQ(j["truncated"], c.truncated) << c.body << " max " << c.max;
  }
}

// Both overloads must give the same parse error. The empty message is a feed of announced size 0,
// which is whole at once, so it fails for holding no message and not for ending early.
TEST(ReadMessage, BytesThatAreNoMessageFail) {
  for (std::string raw : {std::string(), std::string("\x01\x02 garbage without a colon")}) {
    for (auto result : {read_message_json(raw, 100), read_fed(raw, 100)}) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, ErrorKind::Parse);
      EXPECT_EQ(result.error().text(), "parse: the MIME parser returned no message");
    }
  }
}

TEST(ReadMessage, MalformedMessagesStillGiveValidResults) {
  std::string deep;
  // Each level opens a multipart with a boundary of its own and none is closed, which gives 3000
  // nested levels. The next loop nests forwarded messages 2000 deep in the same spirit.
  for (int i = 0; i < 3000; ++i)
    deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
            std::to_string(i) + "\r\n";
  deep += "Content-Type: text/plain\r\n\r\ndeep\r\n";
  std::string deep_messages;
  for (int i = 0; i < 2000; ++i) deep_messages += "Content-Type: message/rfc822\r\n\r\n";
  deep_messages += "Subject: x\r\n\r\nbody\r\n";
  // The s suffix matters for inputs with NUL bytes: a plain literal turned into a string would
  // stop at the first one.
  const std::vector<std::string> inputs = {
      deep,
      deep_messages,
      simple("Content-Type: multipart/mixed; boundary=never\r\n", "no boundary here\r\n"),
      simple("Content-Type: multipart/mixed\r\n", "--\r\nx\r\n"),
      simple("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n", "!!*not==base64"),
      simple("Subject: a\0b\r\nTo: \xff\xfe@\x80\r\n"s, "nul\0inside\0body"s),
      "Subject: " + std::string(256 * 1024, 'x') + "\r\n\r\nbody",
      simple("Content-Type: text/html; charset=utf-16\r\n", "\xff\xfe<\0p\0>\0"s),
  };
  for (const std::string& raw : inputs) {
    // Success is not required here. The two ways of reading must agree, and whatever JSON comes
    // out must be valid UTF-8.
    auto result = read_both(raw, 1000);
    if (result.ok()) {
      EXPECT_TRUE(is_valid_utf8(render_compact(*result)));
    }
  }
}

// A message large enough to be read while it arrives: a blank text body
// beside HTML that names an inline image, and two base64 attachments, one of them with a stray
// byte past its first megabyte.
std::string large_message() {
  // Makes whole lines of 57 decoded bytes and drops any remainder, so 5,000,000 gives 87,719 lines
  // and 4,999,983 bytes. The letter changes from line to line, so content from the wrong place
  // would usually show.
  auto base64_lines = [](std::size_t bytes, char seed) {
    std::string body;
    for (std::size_t i = 0; i < bytes / 57; ++i) {
      body += std::string(76, static_cast<char>('A' + (i + seed) % 26)) + "\r\n";
    }
    return body;
  };
  std::string spoiled = base64_lines(1'500'000, 3);
  // The offset counts encoded bytes, in lines of 78 with their CRLF. 1,100,001 is 45 bytes into
  // its line, so "*", which base64 does not use, replaces a letter and not a line break.
  spoiled[1'100'001] = '*';
  return crlf({"Subject: large", "Content-Type: multipart/mixed; boundary=m", "", "--m",
               "Content-Type: multipart/alternative; boundary=a", "", "--a",
               "Content-Type: text/plain", "", "", "--a", "Content-Type: text/html", "",
               "<p>Look: cid:dot@x</p>", "--a--", "--m",
               "Content-Type: image/png", "Content-ID: <dot@x>", "Content-Transfer-Encoding: base64",
               "", "iVBORw0KGgo=", "--m",
               "Content-Type: application/zip; name=big.zip", "Content-Transfer-Encoding: base64",
               ""}) +
         base64_lines(5'000'000, 0) +
         crlf({"--m", "Content-Type: application/octet-stream; name=odd.bin",
               "Content-Transfer-Encoding: base64", ""}) +
         spoiled + crlf({"--m--"});
}

TEST(ReadMessage, ALargeMessageReadsAlikeWhileItArrivesAndFailsWhenCutShort) {
  const std::string raw = large_message();
  const Json whole = read(raw);
  ASSERT_EQ(whole["attachments"].size(), 3u);
  // Index 0 is the inline image and index 1 the zip. Dividing and multiplying by 57 repeats the
  // rounding down to whole lines, giving 4,999,983.
  EXPECT_EQ(whole["attachments"][1]["size"], 5'000'000u / 57 * 57);
  EXPECT_EQ(whole["text"], "Look: data:image/png;base64,iVBORw0KGgo=");

  // The cuts leave nothing at all, stop inside the zip's data, and drop just the final byte. Even
  // the last must fail, though the parser could build a message from what it had.
  for (std::size_t cut : {std::size_t{0}, std::size_t{4'000'000}, raw.size() - 1}) {
    auto result = read_fed(raw, 20000, cut);
    ASSERT_FALSE(result.ok()) << cut;
    EXPECT_EQ(result.error().text(), "parse: the message ended before its announced size");
  }
  // The feed is announced one byte too small and then given everything. Nobody closes it, so the
  // extra data itself has to end the read with the same error instead of leaving it waiting.
  MessageFeed overfull(raw.size() - 1);
  overfull.append(raw);
  auto result = read_message_json(overfull, 20000);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "parse: the message ended before its announced size");
}

TEST(StreamedRead, ParsesLargeMessagesOnlyAndStartsAfreshWhenOpenedAgain) {
  const std::string raw = large_message();
  StreamedRead small(20000);
  // Below the size at which streaming starts, open returns null and the object stays unopened. The
  // message of about 9 MB used further down is over it.
  EXPECT_EQ(small.open(1'000'000), nullptr);
  EXPECT_FALSE(small.opened());

  // A fetch that breaks off halfway and is tried once more.
  StreamedRead read(20000);
  MessageFeed* first = read.open(raw.size());
  ASSERT_NE(first, nullptr);
  first->append(std::string_view(raw).substr(0, raw.size() / 2));
  // Opening again drops the half-filled first feed and its parse. `first` is not touched after
  // this call.
  MessageFeed* second = read.open(raw.size());
  ASSERT_NE(second, nullptr);
  second->append(raw);
  auto result = read.result();
  ASSERT_TRUE(result.ok()) << result.error().text();
  // The result must come from the second feed alone and equal a plain read with the same limit.
  EXPECT_EQ(*result, *read_message_json(raw, 20000));

  // Reset for an attempt that streams nothing: nothing is left opened.
  StreamedRead retried(20000);
  retried.open(raw.size())->append(std::string_view(raw).substr(0, 1000));
  retried.reset();
  EXPECT_FALSE(retried.opened());

  // Given up with its feed half written: the parsing thread ends too.
  StreamedRead abandoned(20000);
  // Neither a result nor a reset is asked for, so leaving the scope has to stop the parse by
  // itself. A thread still waiting for bytes would hang the test here.
  abandoned.open(raw.size())->append(std::string_view(raw).substr(0, 1000));
}

TEST(MessageIds, ListsEveryIdInOrder) {
  struct Case {
    std::string value;
    std::vector<std::string> ids;
  };
  // When ids stand in brackets, the words around them are ignored. Without brackets, words
  // containing "@" count, and so does a single word on its own, while "two words" gives nothing.
  // Empty brackets and an unclosed one are skipped, and spaces inside brackets are trimmed.
  const std::vector<Case> cases = {
      {"<p1@x> <p2@x>\r\n <p3@x>", {"p1@x", "p2@x", "p3@x"}},
      {"<p1@x>,<p2@x>", {"p1@x", "p2@x"}},
      {"p1@x p2@x", {"p1@x", "p2@x"}},
      {"Your message of Mon <p1@x>", {"p1@x"}},
      {"<> < a@b > <", {"a@b"}},
      {"lonely", {"lonely"}},
      {"two words", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(message_ids(c.value), c.ids) << c.value;
}

// The message has HTML alone, so its text comes from the first conversion. Its headers cover
// encoded words, groups, folding and an offset west of UTC.
TEST(ReadOriginal, TakesWhatAReplyNeeds) {
  const std::string raw = crlf({
      "From: =?UTF-8?B?SsOpcsO0bWU=?= <jerome@example.org>",
      "Reply-To: Team: list@example.org, \"Doe, Jane\" <jane@example.org>;",
      "To: me@example.org, Undisclosed:;",
      "Cc: Carol <carol@example.org>",
      "Subject:  =?UTF-8?Q?Caf=C3=A9?= plans ",
      "Date: Sun, 7 Jan 2024 23:05:09 -0530",
      "Message-ID: <Root.1@Example.org>",
      "In-Reply-To: <p1@x> <p2@x>",
      "References: <r1@x>",
      " <r2@x>",
      "Content-Type: text/html; charset=utf-8",
      "",
      "<p>Line one<br>Line two</p>",
  });
  auto original = read_original(raw);
  ASSERT_TRUE(original.ok()) << original.error().text();
  EXPECT_EQ(original->subject, "Caf\u00e9 plans");
  ASSERT_EQ(original->from.size(), 1u);
  EXPECT_EQ(original->from[0].name, "J\u00e9r\u00f4me");
  EXPECT_EQ(original->from[0].address, "jerome@example.org");
  // The group in Reply-To counts as its two members, while the empty group in To leaves just the
  // one address there.
  ASSERT_EQ(original->reply_to.size(), 2u);
  EXPECT_EQ(original->reply_to[1].name, "Doe, Jane");
  EXPECT_EQ(original->to.size(), 1u);
  EXPECT_EQ(original->cc[0].address, "carol@example.org");
  // Seconds are dropped, and the time stays in the sender's offset and is not moved to UTC.
  EXPECT_EQ(original->date, "Sun, 7 Jan 2024 23:05 -0530");
  EXPECT_EQ(original->message_id, "Root.1@Example.org");
  // Both ids are kept in order, unlike the JSON of a read, which reports the last one.
  EXPECT_EQ(original->in_reply_to, (std::vector<std::string>{"p1@x", "p2@x"}));
  EXPECT_EQ(original->references, (std::vector<std::string>{"r1@x", "r2@x"}));
  EXPECT_EQ(original->text, "Line one\nLine two");

  // Missing and unreadable headers give empty or unset fields, and the read still succeeds. An
  // input with no message at all is what fails.
  auto bare = read_original(simple("Date: garbage\r\n", "hi\r\n"));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->subject, "");
  EXPECT_EQ(bare->date, std::nullopt);
  EXPECT_EQ(bare->message_id, std::nullopt);
  EXPECT_TRUE(bare->reply_to.empty());
  EXPECT_FALSE(read_original("").ok());

  // A date before 1970 is still named in its own zone.
  auto old = read_original(simple("Date: Fri, 1 Jan 1960 00:30:00 +0100\r\n", "hi\r\n"));
  ASSERT_TRUE(old.ok());
  // In UTC this moment is still 23:30 on Thursday, 31 December 1959. Adding the offset before the
  // fields are taken gives the right weekday, day and year.
  EXPECT_EQ(old->date, "Fri, 1 Jan 1960 00:30 +0100");
}

}  // namespace
}  // namespace vb::test
