/*
 * Runs each text conversion on small inputs and compares the whole output with the expected
 * string. Tables of rows go through run_table to one conversion function. Reference decoding is
 * also compared with a slower step-by-step model on generated strings, while the entity look-up
 * and UTF-8 validity are checked directly. The tests share no state.
 */
#include "parser/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "parser/html_entities.h"

namespace vb::test {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the row's name tells which one
// failed.
void run_table(const std::vector<Case>& cases, std::string (*convert)(std::string_view)) {
  for (const Case& c : cases) {
    EXPECT_EQ(convert(c.input), c.expected) << c.name;
  }
}

TEST(HtmlToText, Cases) {
  // Opening and closing p each add a line feed, so Hello and World end up two apart and the outer
  // ones are trimmed. In "a<script>x<y</script>b" the text from "<y" to the next ">" is one tag
  // named y, so the skip depth stays 1 and b is dropped. U+0130 lower-cases to i plus a combining
  // dot, which ends the name at "li" and so breaks the line.
  run_table(
      {
          {"paragraphs", "<p>Hello</p><p>World</p>", "Hello\n\nWorld"},
          {"br forms", "a<br>b<br/>c", "a\nb\nc"},
          {"br with blank and case", "a<BR />b< br >c", "a\nb\nc"},
          {"head and nested title", "<html><head><title>T</title><meta x></head><body>x</body>",
           "x"},
          {"style and script", "a<style>p{}</style>b<script>if(a>b)x</script>c", "abc"},
          {"tag inside script ends at first >", "a<script>x<y</script>b", "a"},
          {"self-closing script", "a<script/>b", "ab"},
          {"stray closing script", "</script>a<b>b</b>", "ab"},
          {"table cells", "<table><tr><td>a</td><td>b</td></tr></table>", "ab"},
          {"references", "&lt;x&gt; &amp; &quot;q&quot; &#39;s&apos; a&nbsp;b",
           "<x> & \"q\" 's' a b"},
          {"amp before lt", "&amp;lt;", "<"},
          {"other references kept", "&eacute;&#65;", "&eacute;&#65;"},
          {"plain text", "  one  \n\n\n\n two\n", "one\n\ntwo"},
          {"header is not head", "<header>Top</header>", "Top"},
          {"comment with >", "a<!-- x > y -->b", "a y -->b"},
          {"list items and divs", "<ul><li>1</li><li>2</li></ul><div>d</div>", "1\n\n2\n\nd"},
          {"unterminated tag", "a<div", "a"},
          {"lone >", "a > b", "a > b"},
          {"headings and blockquote", "<h1>T</h1>x<blockquote>q</blockquote>", "T\nx\nq"},
          {"depth never below zero", "</head></head><head>x</head>y", "y"},
          {"upper-case tags", "<DIV>a</DIV><SCRIPT>x</SCRIPT>", "a"},
          {"unicode lower-casing of tag names", "a<l\u0130>b", "a\nb"},
          {"unicode white space trimmed", "\u00a0a\u3000<br>\u2003b", "a\nb"},
          {"empty", "", ""},
      },
      html_to_text);
}

// html_to_text decodes its references in one pass; it must agree with
// replacing the seven patterns one after the other over the whole text.
TEST(HtmlToText, ReferencesMatchSequentialReplacement) {
  // "&" is listed twice to come up more often; "am" and "p;" can join into "amp;", so broken
  // references occur beside whole ones.
  const std::vector<std::string> pieces = {"&",     "&",    "amp;",  "lt;", "gt;", "nbsp;",
                                           "quot;", "#39;", "apos;", "am",  "p;",  "x"};
  std::uint32_t seed = 12345;
  // The fixed seed gives the same strings on every run. Unsigned overflow wraps by definition, and
  // bits 16 to 30 are used because the low bits of such a generator repeat quickly.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int n = 0; n < 5000; ++n) {
    std::string input;
    const std::size_t length = next() % 10;
    for (std::size_t i = 0; i < length; ++i) input += pieces[next() % pieces.size()];
    std::string expected = input;
    // The order matters: "&amp;lt;" ends as "<" because lt is replaced after amp, but "&amp;nbsp;"
    // stops at "&nbsp;" because nbsp has already had its turn.
    for (auto [from, to] : {std::pair{"&nbsp;", " "},
                            {"&amp;", "&"},
                            {"&lt;", "<"},
                            {"&gt;", ">"},
                            {"&quot;", "\""},
                            {"&#39;", "'"},
                            {"&apos;", "'"}}) {
      expected = replace_all(expected, from, to);
    }
    // No piece holds "<" or a line feed, so tag and line handling stay out of play and only the
    // outer trim has to be matched.
    ASSERT_EQ(html_to_text(input), std::string(trim(expected))) << input;
  }
}

TEST(HtmlBodyText, Cases) {
  // Unlike in html_to_text, the line feed of a last closing p stays. 1114112 is 0x110000, one past
  // the last code point, and gives U+FFFD just as zero and the surrogate D800 do.
  run_table(
      {
          {"inline tag joins", "Hello<b>World</b>", "HelloWorld"},
          {"space after tag kept", "<b>Hello</b> world", "Hello world"},
          {"space before tag kept", "Hello <b>World</b>", "Hello World"},
          {"br and closing p only", "<p>a</p><p>b</p>", "a\nb\n"},
          {"br any case and form", "a<BR>b</br>c<br/>d", "a\nb\nc\nd"},
          {"div does not break", "<div>a</div><div>b</div>", "ab"},
          {"white space collapsed", "a  \r\n\t b", "a b"},
          {"no space at line start", "a<br>  b", "a\nb"},
          {"named references", "Tom &amp; Jerry, AT&amp;T", "Tom & Jerry, AT&T"},
          {"numeric references", "&#65;&#x42;&#X43;", "ABC"},
          {"reference without semicolon", "&amp x", "&amp x"},
          {"unknown reference", "&bogus; &; &a;", "&bogus; &; &a;"},
          {"full table", "&eacute;&NotNestedGreaterGreater;&nbsp;", "\u00e9\u2aa2\u0338\u00a0"},
          {"invalid numeric values", "&#0;&#xD800;&#1114112;&#99999999999;",
           "\ufffd\ufffd\ufffd\ufffd"},
          {"windows-1252 numeric", "&#150;&#x80;", "\u2013\u20ac"},
          {"malformed numeric", "&#x;&#12a;", "&#x;&#12a;"},
          {"semicolon ends token", "a;b", "a;b"},
          {"head dropped", "<head><title>T</title></head><body>x</body>", "x"},
          {"comment dropped", "a<!-- <br> -- > -->b", "ab"},
          {"unterminated comment", "a<!-- b", "a"},
          {"tag with attributes", "a<br clear=all>b<p class=x>c</p >d", "abc\nd"},
          {"greater-than as text", "a > b", "a > b"},
          {"unterminated tag", "a<b", "a"},
      },
      html_body_text);
}

TEST(TidyText, Cases) {
  // In the first row the second of two empty lines goes, and y keeps its indentation since lines
  // are trimmed only at their end. A first line loses its indentation to the final trim of the
  // whole.
  run_table(
      {
          {"collapse and keep indentation", "x\r\n\r\n\r\n  y  ", "x\n\n  y"},
          {"first line indentation trimmed", "   a\n  b", "a\n  b"},
          {"unicode trailing space", "a\u00a0\u2003\nb", "a\nb"},
          {"blank lines of spaces collapse", "a\n \n\t\n \nb\n\n", "a\n\nb"},
          {"bare CR removed", "a\rb", "ab"},
          {"empty", "\r\n \n", ""},
      },
      tidy_text);
}

TEST(EscapeHtml, AllFiveCharacters) {
  EXPECT_EQ(escape_html("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
}

TEST(SignatureFragment, Cases) {
  // Without a "<" directly before a letter the signature is escaped as text; inline markup is
  // wrapped in p, and block markup is returned as it is. "<pre-x>" is not a block tag because "-"
  // is not among the characters accepted after the name.
  run_table(
      {
          {"plain lines", "Jane\nACME", "<p>Jane<br>ACME</p>"},
          {"plain escaped", "a < b", "<p>a &lt; b</p>"},
          {"plain trimmed, CR kept", "  Jane\r\nACME \n", "<p>Jane\r<br>ACME</p>"},
          {"inline markup wrapped", "<b>Jane</b>", "<p><b>Jane</b></p>"},
          {"block markup unchanged", "<div>Jane</div>", "<div>Jane</div>"},
          {"block markup in capitals", "<DIV>Jane</DIV>", "<DIV>Jane</DIV>"},
          {"block tag with attribute", "<table border=0><tr><td>J</td></tr></table>",
           "<table border=0><tr><td>J</td></tr></table>"},
          {"self-closing hr", "Jane<hr/>", "Jane<hr/>"},
          {"prefix of a block tag is not one", "<pre-x>J</pre-x>", "<p><pre-x>J</pre-x></p>"},
          {"less-than before digit is text", "<3 Jane", "<p>&lt;3 Jane</p>"},
      },
      signature_fragment);
}

TEST(HtmlEntities, TableLookUp) {
  // Names are passed without the "&". The table knows "amp" without its semicolon too, although
  // html_body_text leaves "&amp x" undecoded.
  EXPECT_EQ(named_reference("amp;"), "&");
  EXPECT_EQ(named_reference("AElig"), "\u00c6");
  EXPECT_EQ(named_reference("zwnj;"), "\u200c");
  EXPECT_EQ(named_reference("amp"), "&");
  EXPECT_FALSE(named_reference("nosuch;"));
  EXPECT_FALSE(named_reference(""));
}

TEST(TextConversions, InvalidInputNeverGivesInvalidOutputFromValidInput) {
  // Valid input must give valid output, also when references are decoded.
  const std::string input = "&#xDFFF;&#1;<p>\u00e9</p>&#x10FFFF;<br>&Auml;";
  // DFFF is a surrogate, which UTF-8 cannot encode, and 10FFFF is the last code point there is.
  EXPECT_TRUE(is_valid_utf8(html_body_text(input)));
  EXPECT_TRUE(is_valid_utf8(html_to_text(input)));
}

}  // namespace
}  // namespace vb::test
