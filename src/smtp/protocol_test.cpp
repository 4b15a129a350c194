/*
 * Pins down the text side of SMTP, with no network: reply parsing, EHLO capabilities, base64,
 * address checks, and the line-end and dot rules for message data. Input that can arrive or be
 * written in pieces is run in different splits, and the results must agree. The expected strings
 * for dot_stuff are written out by hand. The slice test then takes dot_stuff as its reference, so
 * a wrong entry in that table weakens both.
 */
#include "smtp/protocol.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace vb {
namespace {

// Feeds `input` whole and one byte at a time; both must give the same replies.
std::vector<SmtpReply> parse_all(std::string_view input, bool bytewise) {
  SmtpReplyParser parser;
  std::vector<SmtpReply> out;
  // Loops because one feed can complete several replies. In the bytewise run it is called after
  // each byte and appends to the same list, so the order of the replies is kept.
  auto drain = [&] {
    while (auto r = parser.next()) {
      EXPECT_TRUE(r->ok()) << r->error().cause;
      if (!r->ok()) return;
      out.push_back(r->value());
    }
  };
  if (bytewise) {
    for (char c : input) {
      // The view points at the loop variable, which is gone after this pass, so the parser has to
      // keep its own copy of unfinished bytes.
      parser.feed(std::string_view(&c, 1));
      drain();
    }
  } else {
    parser.feed(input);
    drain();
  }
  return out;
}

TEST(SmtpReplyParser, ParsesSingleAndMultiLineRepliesInAnyChunking) {
  std::string input =
      "220 mx.example ESMTP ready\r\n"
      "250-mx.example greets you\r\n250-PIPELINING\r\n250-AUTH PLAIN LOGIN\r\n250 STARTTLS\r\n"
      "250\r\n"
      "354 go ahead\n";  // bare LF accepted
  for (bool bytewise : {false, true}) {
    auto replies = parse_all(input, bytewise);
    // Seven input lines make four replies: the four lines from "250-mx.example" to "250 STARTTLS"
    // are one reply, since a hyphen after the code means more lines follow. ASSERT stops here on a
    // wrong count, because the checks below index into the list.
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].code, 220);
    EXPECT_EQ(replies[0].lines, std::vector<std::string>{"mx.example ESMTP ready"});
    EXPECT_EQ(replies[1].lines.size(), 4u);
    EXPECT_EQ(replies[1].lines[3], "STARTTLS");
    EXPECT_EQ(replies[2].code, 250);
    // A bare code gives one empty line, not an empty list, so callers have to test the text as
    // well as the list.
    EXPECT_EQ(replies[2].lines, std::vector<std::string>{""});
    EXPECT_EQ(replies[3].code, 354);
  }
}

TEST(SmtpReplyParser, IncompleteReplyWaitsForMoreBytes) {
  SmtpReplyParser parser;
  parser.feed("250-first\r\n250 sec");
  // The first line promises more and the second has no line end yet, so there is no reply and no
  // error. The next feed joins "sec" and "ond" into one line.
  EXPECT_FALSE(parser.next().has_value());
  parser.feed("ond\r\n");
  auto r = parser.next();
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(r->value().lines[1], "second");
}

TEST(SmtpReplyParser, RejectsMalformedAndHostileReplies) {
  struct Case {
    std::string input;
    std::string cause_part;
  };
  // "25 short" has a space where the third digit belongs, and "250xtext" has neither a space nor a
  // hyphen after the code. The overlong line has no line end at all, so the limit must apply to
  // bytes still waiting, not just to finished lines.
  std::vector<Case> cases = {
      {"hello\r\n", "malformed server reply"},
      {"25 short\r\n", "malformed server reply"},
      {"250xtext\r\n", "malformed server reply"},
      {"250-a\r\n451 b\r\n", "changed its code"},
      {std::string(kMaxReplyLine + 10, 'a'), "too long"},
  };
  std::string many;
  // The <= makes one line more than the limit. Each has a hyphen, so the reply never ends and the
  // error has to come without a last line.
  for (std::size_t i = 0; i <= kMaxReplyLines; ++i) many += "250-x\r\n";
  cases.push_back({many, "too many lines"});
  for (const auto& c : cases) {
    SmtpReplyParser parser;
    parser.feed(c.input);
    auto r = parser.next();
    ASSERT_TRUE(r.has_value()) << c.input.substr(0, 40);
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().kind, ErrorKind::Smtp);
    EXPECT_NE(r->error().cause.find(c.cause_part), std::string::npos) << r->error().cause;
  }
}

TEST(SmtpCapabilities, ReadsStartTlsAndAuthMechanisms) {
  // Mixed case and the double space between mechanisms are deliberate: keywords match in any case,
  // and the mechanism names come out in capitals with no empty entry. With both on offer, PLAIN is
  // chosen.
  SmtpReply ehlo{250, {"mx greets", "PIPELINING", "auth login  plain", "StartTLS", "8BITMIME"}};
  auto caps = parse_ehlo(ehlo);
  EXPECT_TRUE(caps.starttls);
  EXPECT_EQ(caps.auth, (std::set<std::string>{"LOGIN", "PLAIN"}));
  EXPECT_EQ(choose_auth(caps), AuthMechanism::Plain);

  // Some servers announce mechanisms with an equals sign after AUTH instead of a space, and that
  // form has to be read too.
  auto old_form = parse_ehlo(SmtpReply{250, {"mx", "AUTH=LOGIN"}});
  EXPECT_FALSE(old_form.starttls);
  EXPECT_EQ(choose_auth(old_form), AuthMechanism::Login);

  // The greeting line is not a capability, and CRAM-MD5 alone is of no use.
  auto none = parse_ehlo(SmtpReply{250, {"STARTTLS AUTH PLAIN", "AUTH CRAM-MD5"}});
  EXPECT_FALSE(none.starttls);
  EXPECT_FALSE(choose_auth(none).has_value());
}

TEST(SmtpBase64, MatchesStandardVectorsAndRoundTrips) {
  // Worked example: "f" is 01100110, which splits into 011001 (25, Z) and 10 padded to 100000 (32,
  // g), then two pad signs. The last entry covers bytes above ASCII and needs an explicit length,
  // since its zero byte would otherwise end the string.
  std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [raw, encoded] : vectors) {
    EXPECT_EQ(base64_encode(raw), encoded);
    EXPECT_EQ(base64_decode(encoded), raw);
  }
  // In order: a missing pad sign, a single letter that holds only 6 bits, data after the padding,
  // a line break, and a character outside the alphabet.
  for (std::string bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm$v"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
  // The explicit 13 keeps the zero bytes: 1 + 6 for the user, 1 + 5 for the password, whose "ä"
  // takes two bytes in UTF-8.
  EXPECT_EQ(base64_decode(auth_plain_response("user@x", "p\xc3\xa4ss")),
            std::string("\0user@x\0p\xc3\xa4ss", 13));
}

TEST(SmtpPath, AcceptsOnlyAddressesThatCannotChangeTheCommand) {
  for (std::string ok : std::vector<std::string>{"a@b.c", "first.last+tag@example.org", "\"john doe\"@x.org",
                         "\"a\\\"b\"@x.org", "x@[127.0.0.1]"}) {
    EXPECT_TRUE(check_smtp_path(ok).ok()) << ok;
  }
  // The address is placed between angle brackets in a command line, so a line break or a bracket
  // could end the argument early or start a second command. Non-ASCII letters, an unclosed quote
  // and a missing domain are refused too.
  for (const std::string& bad : std::vector<std::string>{"", "a@b.c\r\nRCPT TO:<evil@x>", "a@b\n", "a>@b.c", "<a@b.c",
                          "a b@c.d", "a\t@b.c", "j\xc3\xb6rg@x.org", "nodomain", "\"open@x.org",
                          std::string("a\0@b.c", 6)}) {
    EXPECT_FALSE(check_smtp_path(bad).ok()) << bad;
  }
}

TEST(SmtpDotStuff, NormalisesLineEndsAndDoublesLeadingDots) {
  // Empty text gives just the terminator. A lone CR or LF becomes CR LF, and a last line without
  // an end gets one, so "." turns into "..", CR LF and then the final dot line.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"", ".\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"a\nb", "a\r\nb\r\n.\r\n"},
      {"a\rb\r\n", "a\r\nb\r\n.\r\n"},
      {".\r\n", "..\r\n.\r\n"},
      {"x\r\n.hidden\r\n..two\r\nnot.start\r\n", "x\r\n..hidden\r\n...two\r\nnot.start\r\n.\r\n"},
      {".", "..\r\n.\r\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dot_stuff(in), out) << in;
}

// Fed in two slices split anywhere, or byte by byte, the writer gives what
// it gives for the whole text: no line end, dot or CR LF pair is lost or
// doubled at a slice boundary.
TEST(SmtpCrlfWriter, SlicesGiveWhatTheWholeGives) {
  // Cutting "a\r\nb" at 2 leaves the CR in one slice and the LF in the next, and the pair must
  // still count as one line end. In "x\r\r\n" the first CR is a line end of its own.
  const std::vector<std::string> texts = {
      "", "a\r\nb", ".\r\n.\r", "x\r\r\n.y\n\n.\r.z\r", "..\r\n\r\n.", "\r\n.\n\r"};
  for (const std::string& text : texts) {
    for (bool stuff : {false, true}) {
      std::string whole;
      CrlfWriter all(stuff);
      all.feed(text, whole);
      all.finish(whole);
      // Both ends are included, so an empty first or second slice must change nothing.
      for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        std::string split;
        CrlfWriter two(stuff);
        two.feed(std::string_view(text).substr(0, cut), split);
        two.feed(std::string_view(text).substr(cut), split);
        two.finish(split);
        EXPECT_EQ(split, whole) << quoted_form(text) << " cut at " << cut;
      }
      std::string bytes;
      CrlfWriter one(stuff);
      for (char c : text) one.feed(std::string_view(&c, 1), bytes);
      one.finish(bytes);
      EXPECT_EQ(bytes, whole) << quoted_form(text) << " byte by byte";
    }
  }
}

// For a message with CRLF line ends, the slices' payloads joined, in slices
// of any size, then the terminator, are the DATA payload; a slice with no
// dot starting a line is the message's own bytes, not a copy.
TEST(SmtpStuffedSlice, SlicesJoinedAreTheDataPayload) {
  const std::vector<std::string> messages = {
      "", "a\r\nb\r\n", ".\r\n", "x\r\n.hidden\r\n..two\r\nnot.start\r\n",
      ".", "no end", "a\r\n.", "\r\n\r\n.\r\n.\r\n"};
  for (const std::string& message : messages) {
    // Steps of 1 and 2 separate CR from LF and a dot from the line end before it; 1000 is longer
    // than any message here and takes it whole.
    for (std::size_t step : {1, 2, 3, 5, 1000}) {
      std::string joined;
      std::string scratch;
      for (std::size_t at = 0; at < message.size(); at += step) {
        const std::size_t end = std::min(at + step, message.size());
        std::string_view piece = stuffed_slice(message, at, end, scratch);
        // Comparing addresses shows that nothing was copied. It looks only at slices with no dot
        // at all, which is narrower than the rule, so a copied slice with a dot inside a line
        // would go unnoticed.
        if (message.substr(at, end - at).find('.') == std::string::npos) {
          EXPECT_EQ(piece.data(), message.data() + at);
        }
        // The piece may lie in scratch, which the next call can reuse, so it is appended before
        // going on.
        joined += piece;
      }
      // The terminator depends on how the message ends: "no end" still needs a CR LF before the
      // final dot line, while "a\r\nb\r\n" does not.
      joined += data_terminator(message);
      EXPECT_EQ(joined, dot_stuff(message)) << quoted_form(message) << " in slices of " << step;
    }
  }
}

}  // namespace
}  // namespace vb
