/*
 * Checks the JSON renderers, error values, text helpers, base64 size counts and forward search.
 * Most expectations are literal strings; the rest come from a reference: nlohmann's dump, a count
 * of the part alone, or string_view's find. Tables of cases run in loops that stream the input
 * into the failure message, so that a failing row can be told from its neighbours. Non-ASCII bytes
 * are spelled as hex escapes, which keeps the expectations independent of the source encoding. The
 * tests share no state; base64_body makes the large inputs of both size tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/base64_size.h"
#include "common/error.h"
#include "common/forward_search.h"
#include "common/json.h"
#include "common/text.h"

namespace vb {
namespace {

TEST(Json, KeysAreSortedByBytesWhateverTheInsertionOrder) {
  Json obj = Json::object();
  obj["b"] = 1;
  obj["a"] = Json::array({1, "x"});
  obj["\xC3\xA9"] = true;  // non-ASCII sorts after ASCII
  obj["Z"] = nullptr;
  // 'Z' is 0x5A and 'a' is 0x61, so the capital comes first; 0xC3 comes last only while bytes
  // compare as unsigned.
  EXPECT_EQ(render_compact(obj), "{\"Z\":null,\"a\":[1,\"x\"],\"b\":1,\"\xC3\xA9\":true}");
}

TEST(Json, PrettyLayout) {
  // nlohmann turns a braced list into an object when its elements are all pairs that start with a
  // string, so the inner {{"d", ...}} is an object with one key.
  Json obj = {{"b", Json::object()}, {"a", Json::array()}, {"c", {{"d", Json::array({1, 2})}}}};
  EXPECT_EQ(render_pretty(obj),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": {\n    \"d\": [\n      1,\n      2\n    ]\n"
            "  }\n}");
  EXPECT_EQ(render_pretty(Json::object()), "{}");
  EXPECT_EQ(render_pretty(42), "42");
}

TEST(Json, StringEscapes) {
  // 0x7F and '/' pass through unescaped, while the ill-formed byte 0xFF comes out as U+FFFD (EF BF
  // BD).
  struct Case {
    std::string in, out;
  } cases[] = {
      {"tab\there", "\"tab\\there\""},
      {std::string("\x01", 1), "\"\\u0001\""},
      {"\x1f", "\"\\u001f\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {"a/b\x7F", "\"a/b\x7F\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_compact(Json(c.in)), c.out) << c.in;
  }
}

TEST(Json, Numbers) {
  EXPECT_EQ(render_compact(Json(-12)), "-12");
  // 2^64 - 1 fits neither a signed 64-bit integer nor a double exactly, so this fails if unsigned
  // values take either route.
  EXPECT_EQ(render_compact(Json(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(render_compact(Json(0.1)), "0.1");
  EXPECT_EQ(render_compact(Json(5.5)), "5.5");
  // JSON has no spelling for NaN or infinity, hence null.
  EXPECT_EQ(render_compact(Json(std::nan(""))), "null");
  EXPECT_EQ(render_compact(Json(std::numeric_limits<double>::infinity())), "null");
}

// Both renderings write exactly what nlohmann's dump writes, on strings
// built from pieces that need escapes and from well- and ill-formed UTF-8
// (overlong forms, surrogates, code points past U+10FFFF, cut sequences).
TEST(Json, RenderingsEqualNlohmannsDump) {
  // The NUL piece is built with a length because the literal "\0" would convert to an empty
  // string. Pieces are joined freely, so a cut sequence can also be completed by its neighbour:
  // "\xC3" followed by "\x80" is a valid U+00C0.
  const std::string pieces[] = {
      "a", "Subject: ", "\"", "\\", "\n", "\r", "\t", "\b", "\f", std::string(1, '\0'),
      "\x01", "\x1f", "\x7f", "/", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      "\xEF\xBF\xBD", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xC3", "\xE2\x82", "\x80", "\xFF"};
  // A fixed seed makes each run draw the same values, so a failing round can be repeated. The
  // arithmetic relies on unsigned wraparound, and the shift drops the low bits, which repeat after
  // few steps in such a generator. n must not be 0.
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  // Joins 0 to 7 pieces, so empty keys and values occur too.
  auto text = [&] {
    std::string out;
    for (std::uint32_t i = next(8); i > 0; --i) out += pieces[next(std::size(pieces))];
    return out;
  };
  for (int round = 0; round < 2000; ++round) {
    // Braced lists are evaluated left to right, which keeps the order of draws fixed. The cast
    // comes before the minus because negating the unsigned 5 would give 4294967291 instead of -5.
    Json value = {{text(), text()},
                  {"list", Json::array({text(), next(1000), -static_cast<int>(next(1000)), 0.5,
                                        nullptr, true, Json::object(), Json::array()})},
                  {"nested", {{text(), {{"deep", Json::array({text()})}}}}}};
    // dump throws on ill-formed UTF-8 by default; the replace handler writes U+FFFD instead.
    // ASSERT ends the test at the first difference rather than reporting up to 2000 rounds.
    ASSERT_EQ(render_compact(value), value.dump(-1, ' ', false, Json::error_handler_t::replace));
    ASSERT_EQ(render_pretty(value), value.dump(2, ' ', false, Json::error_handler_t::replace));
  }
}

TEST(Error, TextAndContext) {
  BridgeError e = imap_error("NO bad password").with_context("login");
  EXPECT_EQ(e.text(), "imap: login: NO bad password");
  const char* names[] = {"io", "tls", "imap", "smtp", "resend", "parse", "config", "http", "json"};
  // The cast from 0 to 8 ties the names to the order of the enumerators, so reordering ErrorKind
  // or adding to it means changing this list and its bound.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(kind_name(static_cast<ErrorKind>(i)), names[i]);
  }
  Result<int> ok = 5;
  Result<int> bad = Err(io_error("gone"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "io: gone");
}

TEST(Text, QuotedForm) {
  EXPECT_EQ(quoted_form("5x"), "\"5x\"");
  EXPECT_EQ(quoted_form("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoted_form(std::string("\t\r\n\0", 4)), "\"\\t\\r\\n\\0\"");
  EXPECT_EQ(quoted_form("\x01\x7F"), "\"\\u{1}\\u{7f}\"");
  EXPECT_EQ(quoted_form("h\xC3\xA9llo"), "\"h\xC3\xA9llo\"");
  EXPECT_EQ(quoted_form("\xE2\x80\x8B"), "\"\\u{200b}\"");  // zero-width space: format character
}

TEST(Text, EscapeForTerminal) {
  // The C1 row splits its literal after \x9B because a hex escape takes as many hex digits as
  // follow and would swallow the "31". There C2 9B is the encoded control U+009B, whereas the lone
  // 9B in the next row is ill-formed and becomes U+FFFD.
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"BAD \x1b]0;owned\x07\x1b[2J done", "BAD \\u{1b}]0;owned\\u{7}\\u{1b}[2J done"},
      {"a\tb\r\nc", "a\tb\\r\nc"},
      {std::string("nul\0", 4), "nul\\0"},
      {"C1 \xC2\x9B" "31m and DEL \x7F", "C1 \\u{9b}31m and DEL \\u{7f}"},
      {"raw \x9B byte", "raw \xEF\xBF\xBD byte"},
      {"\"quotes\" and \\ stay, caf\xC3\xA9 \xE2\x80\x94 too", "\"quotes\" and \\ stay, caf\xC3\xA9 \xE2\x80\x94 too"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_terminal(c.text), c.escaped) << quoted_form(c.text);
  EXPECT_TRUE(has_ascii_control("key\r\nX-Injected: 1"));
  // A tab counts as a control here, although escape_for_terminal leaves it alone.
  EXPECT_TRUE(has_ascii_control("a\tb"));
  EXPECT_TRUE(has_ascii_control("\x7F"));
  EXPECT_FALSE(has_ascii_control("re_123 caf\xC3\xA9"));
}

TEST(Text, ClosestName) {
  // The order matters: the empty word is equally far from "to" and "cc", two insertions each, and
  // the earlier name is expected.
  constexpr std::string_view kNames[] = {"attach", "account", "dryRun", "dry-run", "to", "cc"};
  struct Case {
    const char* word;
    const char* closest;
  } cases[] = {
      {"attachment", "attach"}, {"dry_run", "dryRun"}, {"DRYRUN", "dryRun"},
      {"acount", "account"},    {"bcc", "cc"},         {"", "to"},
  };
  for (const auto& c : cases) EXPECT_EQ(closest_name(c.word, kNames), c.closest) << c.word;
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\n x y \r"), "x y");
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8"), "x");  // NBSP, ideographic space, LS
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");          // ZWSP is not white space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim_end("  x  "), "  x");
}

TEST(Text, NumbersAreStrict) {
  EXPECT_EQ(parse_u32("+42"), 42u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  // 4294967296 is 2^32, one past the largest value; one plus sign is accepted, but blanks, a
  // second sign or trailing characters are not.
  for (const char* bad : {"", "+", "-1", " 1", "1 ", "4294967296", "1x", "++1"}) {
    EXPECT_FALSE(parse_u32(bad)) << bad;
  }
  // The lowest value has no positive counterpart in 64 bits, so reading the digits as a positive
  // int64 and negating afterwards would overflow.
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_i64("007"), 7);
  EXPECT_FALSE(parse_i64("9223372036854775808"));
  EXPECT_FALSE(parse_i64("-"));
}

TEST(Text, CharactersAndCase) {
  EXPECT_EQ(count_chars("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(first_chars("h\xC3\xA9llo w\xC3\xB6rld", 5), "h\xC3\xA9llo");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("ab", 0), "");
  EXPECT_EQ(to_lower_unicode("\xC3\x89LODIE@EXAMPLE.ORG"), "\xC3\xA9lodie@example.org");
  EXPECT_TRUE(iequals_ascii("INBOX", "inbox"));
  // Only ASCII letters are folded here, so the two cases of U+00C9 differ, unlike in
  // to_lower_unicode above.
  EXPECT_FALSE(iequals_ascii("\xC3\x89", "\xC3\xA9"));
  EXPECT_EQ(make_valid_utf8("a\xC3(b"), "a\xEF\xBF\xBD(b");
}

// `size` bytes of varied values, base64 encoded in CRLF lines of 76.
std::string base64_body(std::size_t size) {
  std::string bytes(size, '\0');
  // 131 is odd, so any 256 consecutive bytes take all 256 values.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  const std::string encoded = base64_encode(bytes);
  std::string body;
  for (std::size_t pos = 0; pos < encoded.size(); pos += 76) body += encoded.substr(pos, 76) + "\r\n";
  return body;
}

// Bodies of many megabytes are counted block by block: a stray byte
// anywhere, early, in the middle or late, must still make the text not
// plain, and a plain body must count whole.
TEST(Base64Size, LargeBodiesAreCountedWhole) {
  const std::string body = base64_body(6'000'000);
  EXPECT_EQ(plain_base64_decoded_size(body), 6'000'000u);
  // Cuts the last CRLF and three characters: 7,999,997 remain of 8,000,000, which is no whole
  // number of groups of four.
  EXPECT_EQ(plain_base64_decoded_size(body.substr(0, body.size() - 5)), std::nullopt);
  const std::size_t half = body.size() / 2;
  for (std::size_t at : {std::size_t{100}, half - 300, half - 1, half, half + 1, half + 300,
                         body.size() - 600}) {
    for (char odd : {'*', '=', ' '}) {
      std::string spoiled = body;
      spoiled[at] = odd;
      EXPECT_EQ(plain_base64_decoded_size(spoiled), std::nullopt) << odd << " at " << at;
    }
  }
}

// A census of a whole message tells every part's size exactly as counting
// the part alone does, wherever the part starts and ends.
TEST(Base64Size, CensusAgreesWithCountingAlone) {
  const std::string body = base64_body(3'000'000);
  std::string spoiled = body;
  // Offset 70,000 holds an alphabet character, not a line break: lines take 78 bytes and 70,000 %
  // 78 is 34. The change also lets find tell the second part from the first.
  spoiled[70'000] = '*';
  const std::string raw = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n" + body +
                          "--b\r\n\r\n" + spoiled + "--b--\r\n";
  const std::string_view all(raw);
  const std::size_t first = raw.find(body), second = raw.find(spoiled);
  const Base64Census census(all);
  Base64Census fed(all, Base64Census::Feed::Caller);
  // The rows cover whole parts, shifted starts, cut ends, an end on a multiple of 4096 in raw, and
  // a text of three bytes. 69,000 + 2,000 spans the stray byte at 70,000, while 70,001 starts just
  // behind it.
  struct Case {
    std::size_t begin, length;
  } cases[] = {
      {first, body.size()},          {first + 1, body.size() - 1},  {first, body.size() - 5},
      {first + 12'295, 100'000},     {first, 4096 - first % 4096},  {first + 10, 3},
      {second, spoiled.size()},      {second + 69'000, 2'000},      {second + 70'001, 9'999},
      {0, raw.size()},               {first + body.size() - 3'000, 3'000},
  };
  for (const Case& c : cases) {
    const std::string_view text = all.substr(c.begin, c.length);
    EXPECT_EQ(census.decoded_size(text), plain_base64_decoded_size(text)) << c.begin << "+" << c.length;
  }
  // Counted by its caller as the bytes come: alike however far it got.
  for (const std::size_t counted : {std::size_t{0}, first + 1'234'567, raw.size()}) {
    fed.count_through(counted);
    for (const Case& c : cases) {
      const std::string_view text = all.substr(c.begin, c.length);
      EXPECT_EQ(fed.decoded_size(text), plain_base64_decoded_size(text))
          << counted << ": " << c.begin << "+" << c.length;
    }
  }
  EXPECT_EQ(census.decoded_size(body), 3'000'000u);  // a text elsewhere is counted alone
  EXPECT_EQ(census.decoded_size(all.substr(first, body.size())), 3'000'000u);
}

TEST(ForwardSearch, AnswersLikeFindForEveryPosition) {
  const std::string_view text = "a?=b?=c?";
  ForwardSearch search(text, "?=");
  // Runs up to and including text.size(), where find gives npos; the final '?' is half a match and
  // must not be reported.
  for (std::size_t from = 0; from <= text.size(); ++from) {
    EXPECT_EQ(search.next(from), text.find("?=", from)) << from;
    EXPECT_EQ(search.next(from), text.find("?=", from)) << "again " << from;
  }
  EXPECT_EQ(search.next(0), 1u);  // a smaller position is searched again
}

}  // namespace
}  // namespace vb
