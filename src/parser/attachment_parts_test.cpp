// Attachments known from a server's description rather than a parsed
// message: streaming decoding, filenames from parameter lists, and the text
// of text-like parts. Each must agree with what message reading reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/gmime_init.h"
#include "common/text.h"
#include "parser/attachment_text.h"
#include "parser/message.h"
#include "parser/mime_parts.h"
#include "parser/transfer_decoder.h"

namespace vb {
namespace {

// Cuts may fall inside an encoded group, so the decoder has to carry the rest over to the next
// call; finish() gives what it still holds. `step` must be above 0 unless `in` is empty, or the
// loop never advances.
std::string decode_in_pieces(std::string_view encoding, std::string_view in, std::size_t step) {
  TransferDecoder decoder(encoding);
  std::string out;
  for (std::size_t pos = 0; pos < in.size(); pos += step) out += decoder.step(in.substr(pos, step));
  out += decoder.finish();
  return out;
}

// What reading a message holding `body` in that encoding reports as the
// attachment's size, and its decoded bytes through the library.
std::string decoded_by_reading(const std::string& encoding, const std::string& body,
                               std::uint64_t& listed_size) {
  // The CR LF before the closing boundary belongs to the boundary by the MIME rules, so it is no
  // part of `body`. The octet-stream part is the one looked up as attachment 0 below.
  const std::string message =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "x\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: " +
      encoding + "\r\n\r\n" + body + "\r\n--b--\r\n";
  auto read = read_message_json(message, 100);
  // A failed read lists 0, which the callers' size checks reject unless the body decodes to
  // nothing.
  listed_size = read.ok() ? read->at("attachments").at(0).at("size").get<std::uint64_t>() : 0;
  ensure_gmime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
  // An owning string, so the result outlives the message, parser and stream released below.
  const std::string bytes = part_bytes(collect_parts(parsed).attachments.at(0), true);
  g_object_unref(parsed);
  g_object_unref(parser);
  g_object_unref(stream);
  return bytes;
}

TEST(TransferDecoder, DecodesAsReadingDoesWhateverThePieces) {
  struct Case {
    std::string encoding, body, decoded;
  };
  // In quoted-printable, "=" before a line end joins the lines, and "=ZZ" stays because ZZ is no
  // hex number. In the uuencode line "#" (35 - 32) announces 3 bytes, and "0V%T" stands for 16,
  // 54, 5 and 52, whose 24 bits spell "Cat". The binary body states its length, since a plain
  // literal would end at the NUL.
  const std::vector<Case> cases = {
      {"base64", "SGVs\r\nbG8g\r\nd29y\r\nbGQ=", "Hello world"},
      {"BASE64", "SG*V s\r\nbG8=", "Hello"},  // stray characters skipped
      {"quoted-printable", "caf=C3=A9 =\r\nsoft=3Dx=\r\n", "caf\xC3\xA9 soft=x"},
      {"Quoted-Printable", "a=\r\nb\r\nc=ZZ", "ab\r\nc=ZZ"},
      {"x-uuencode", "begin 644 cat.txt\r\n#0V%T\r\n`\r\nend", "Cat"},
      {"7bit", "plain\r\ntext", "plain\r\ntext"},
      {"binary", std::string("\0\xFF\r\n", 4), std::string("\0\xFF\r\n", 4)},
      {"x-unknown", "=41", "=41"},
  };
  for (const auto& c : cases) {
    std::uint64_t listed = 0;
    EXPECT_EQ(decoded_by_reading(c.encoding, c.body, listed), c.decoded) << c.encoding;
    EXPECT_EQ(listed, c.decoded.size()) << c.encoding;
    // The whole body at once, then single bytes, which split every group and CR LF, then threes,
    // which run out of step with base64's groups of four. No body here is empty, so no step is 0.
    for (std::size_t step : {c.body.size(), std::size_t{1}, std::size_t{3}}) {
      EXPECT_EQ(decode_in_pieces(c.encoding, c.body, step), c.decoded)
          << c.encoding << " in pieces of " << step;
    }
  }
}

// A base64 attachment's size is counted from its encoded form when that is
// plain; it must equal what decoding gives, plain or not.
TEST(AttachmentSize, EqualsTheDecodedSizeForEveryBase64Form) {
  std::vector<std::string> bodies;
  std::string bytes;
  // 0 to 5 give every padding length, and 56 to 58 surround a full line: 57 bytes make exactly 76
  // characters, 58 start a second line.
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 56, 57, 58, 1000}) {
    while (bytes.size() < n) bytes += static_cast<char>(bytes.size() * 37 + 11);
    const std::string encoded = base64_encode(bytes.substr(0, n));
    std::string crlf, lf;
    for (std::size_t pos = 0; pos < encoded.size(); pos += 76) {
      crlf += encoded.substr(pos, 76) + "\r\n";
      lf += encoded.substr(pos, 76) + "\n";
    }
    bodies.insert(bodies.end(), {encoded, crlf, lf, crlf + "  \t\r\n"});
    // Only 1000 bytes get here: 1336 characters in 18 lines, 1372 with their CR LFs. Offset 300 is
    // 66 characters into the fourth line, so the extra character sits amid data.
    if (crlf.size() > 600) {  // something else well inside a long body
      for (const char* odd : {"*", "=", " "}) bodies.push_back(crlf.substr(0, 300) + odd + crlf.substr(300));
    }
  }
  bodies.insert(bodies.end(), {
      "SGVsbG8=\r\nSGVsbG8=",  // padding before more text
      "SGVsbG8",                // no padding
      "SGVsbA===",              // padding to spare
      "SGVsbA=x",               // text after the padding
      "SGV*sbG8=",              // a stray character
      "SG Vs",                  // a space inside
      "=", "====", "\r\n", "SGVs\r\n\r\nbG8=",
  });
  for (const std::string& body : bodies) {
    std::uint64_t listed = 0;
    const std::string decoded = decoded_by_reading("base64", body, listed);
    EXPECT_EQ(listed, decoded.size()) << body;
  }
}

TEST(FilenameFromParameters, DecodesNamesAsReadingDoes) {
  struct Case {
    HeaderParameters disposition, type;
    std::optional<std::string> name;
  };
  // The disposition's "filename" wins over the type's "name". Two encoded words lose the space
  // between them: YQ== is "a" and Yg== is "b", giving "ab". A parameter whose name merely contains
  // "filename" must not count.
  const std::vector<Case> cases = {
      {{{"filename", "report.pdf"}}, {{"name", "other.pdf"}}, "report.pdf"},
      {{}, {{"name", "only-type.txt"}}, "only-type.txt"},
      {{{"FileName", "case.txt"}}, {}, "case.txt"},
      {{{"filename*", "UTF-8''%C3%A9t%C3%A9%20report.bin"}}, {}, "\xC3\xA9t\xC3\xA9 report.bin"},
      // Continuations as a server joins them: the second piece unencoded.
      {{{"filename*", "UTF-8''long%20name%20part two.pdf"}}, {}, "long name part two.pdf"},
      {{{"filename", "=?UTF-8?Q?na=C3=AFve.txt?="}}, {}, "na\xC3\xAFve.txt"},
      {{{"filename", "=?UTF-8?B?YQ==?= =?UTF-8?B?Yg==?="}}, {}, "ab"},
      {{{"filename", "semi;colon \"quoted\" back\\slash.txt"}}, {},
       "semi;colon \"quoted\" back\\slash.txt"},
      {{{"x; filename", "injected"}, {"filename", "real.txt"}}, {}, "real.txt"},
      {{{"filename", "../../x"}}, {}, "../../x"},  // made safe later, not here
      {{}, {{"charset", "utf-8"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Optionals are compared, so having no name differs from an empty one.
    EXPECT_EQ(filename_from_parameters(c.disposition, c.type), c.name)
        << (c.name ? *c.name : "(none)");
  }
}

TEST(AttachmentText, KindsAndConversion) {
  struct Kind {
    const char* type;
    const char* subtype;
    TextKind kind;
  };
  for (const auto& k : std::vector<Kind>{{"text", "plain", TextKind::Plain},
                                         {"text", "csv", TextKind::Plain},
                                         {"text", "calendar", TextKind::Plain},
                                         {"text", "html", TextKind::Html},
                                         {"application", "json", TextKind::Plain},
                                         {"application", "ld+json", TextKind::Plain},
                                         {"application", "xml", TextKind::Plain},
                                         {"application", "rss+xml", TextKind::Plain},
                                         {"message", "rfc822", TextKind::Message},
                                         {"application", "pdf", TextKind::None},
                                         {"image", "png", TextKind::None},
                                         {"message", "delivery-status", TextKind::None}}) {
    EXPECT_EQ(text_kind(k.type, k.subtype), k.kind) << k.type << "/" << k.subtype;
  }
  // Each CR LF becomes one LF and blank lines stay; 0xE9 grows to two bytes in UTF-8.
  EXPECT_EQ(attachment_text("a;b\r\n\r\n\r\nc;\xE9\r\n", TextKind::Plain, "iso-8859-1"),
            "a;b\n\n\nc;\xC3\xA9\n");
  // 0x8F is a letter of its own in windows-1251 (U+040F), so the "@" after it must not be
  // swallowed as a second byte.
  EXPECT_EQ(attachment_text("\x8F\x40", TextKind::Plain, "windows-1251"), "\xD0\x8F@");
  EXPECT_EQ(attachment_text("ok \xFF", TextKind::Plain, nullptr), "ok \xEF\xBF\xBD");
  // The e is written "\x65" because a plain e would be read as another digit of the "\xE9" escape.
  EXPECT_EQ(attachment_text("<p>One &amp; two</p><p>thr\xE9\x65</p>", TextKind::Html,
                            "iso-8859-1"),
            "One & two\n\nthr\xC3\xA9\x65");
  EXPECT_EQ(attachment_text("<div>a</div><div>b</div>", TextKind::Html, nullptr), "a\n\nb");
}

}  // namespace
}  // namespace vb
