/*
 * Builds messages from an OutgoingMessage and checks the result twice: as raw bytes, for line
 * ends, line lengths and header lines, and as a tree parsed back by GMime, for names, texts and
 * decoded bodies. Attachment contents are written to a scratch directory first, because the
 * builder takes paths, so the directory object has to outlive the build. The parse helper hands
 * out a message that the test must release, and lists or parts taken from it are used before that
 * release. One test builds the same message with both attachment encoders and compares the bytes
 * after masking what differs from build to build.
 */
#include "smtp/mime.h"
#include "smtp/protocol.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/gmime_init.h"
#include "common/text.h"

namespace vb {
namespace {

// A scratch directory that lasts as long as the object. Its name contains the object's own
// address, so two that are alive together in one process get different directories. Paths returned
// by write() stop working once the object is destroyed.
struct Files {
  std::filesystem::path dir;
  Files() {
    dir = std::filesystem::temp_directory_path() /
          ("vb-mime-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir);
  }
  ~Files() { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& content) const {
    // The stream is a temporary, closed at the end of this statement, so the content has been
    // handed to the system before the path is returned. Binary mode keeps line ends as given.
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  }
};

// The caller owns the returned message and releases it with g_object_unref.
GMimeMessage* parse(const std::string& bytes) {
  ensure_gmime();
  GMimeStream* st = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* p = g_mime_parser_new_with_stream(st);
  // The parser holds its own reference to the stream, so this one can be dropped before parsing
  // starts.
  g_object_unref(st);
  GMimeMessage* m = g_mime_parser_construct_message(p, nullptr);
  g_object_unref(p);
  return m;
}

// Writing the wrapper to a stream undoes the transfer encoding, so the result is the body as it
// was before base64 or the like.
std::string part_bytes(GMimeObject* part) {
  GMimeDataWrapper* dw = g_mime_part_get_content(GMIME_PART(part));
  GMimeStream* mem = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(dw, mem);
  GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  // Copied with its length, so NUL bytes survive, and before the unref below, because the array
  // belongs to the stream.
  std::string out(reinterpret_cast<char*>(a->data), a->len);
  g_object_unref(mem);
  return out;
}

// GMime returns an allocated string converted from the part's charset to UTF-8. A null result
// becomes "", and g_free accepts null.
std::string text_of(GMimeObject* part) {
  char* t = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
  std::string out = t ? t : "";
  g_free(t);
  return out;
}

// Stops before the CRLF that ends the last header line. With no blank line, find gives npos and
// the whole input is returned.
std::string header_block(const std::string& bytes) { return bytes.substr(0, bytes.find("\r\n\r\n")); }

// Every header line name in the top-level header block, in order.
std::vector<std::string> header_names(const std::string& bytes) {
  std::vector<std::string> names;
  // Puts back the CRLF that header_block cut off, so the search in the loop finds an end for the
  // last line too.
  std::string block = header_block(bytes) + "\r\n";
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t end = block.find("\r\n", pos);
    std::string line = block.substr(pos, end - pos);
    // A line that starts with a space or tab continues the header before it and has no name of its
    // own.
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
    pos = end + 2;
  }
  return names;
}

TEST(BuildMime, ProducesSafeWireFormatThatRoundTrips) {
  Files files;
  std::string binary;
  // 7 and 256 share no factor, so 256 steps in a row give each byte value once; 3000 steps cover
  // them all, NUL included.
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7);
  // Adds a CRLF-dot-CRLF sequence, a lone CR and a bare LF, which must come back unchanged from
  // the attachment.
  binary += "\r\n.\r\nlone\rcr\n";
  OutgoingMessage m;
  // The comma sits inside a quoted name. Read without its quotes it would separate two addresses.
  m.from = "\"J\xc3\xb6rg, M\xc3\xbcller\" <jm@example.org>";
  m.to = {"Zo\xc3\xab <zoe@example.org>", "plain@example.org"};
  m.cc = {"\"Doe, \\\"JD\\\"\" <jd@example.org>"};
  m.bcc = {"hidden@example.org"};
  m.reply_to = "replies@example.org";
  // The literal is split before "e" because a hex escape takes as many hex digits as follow, and
  // "\x9fe" would be one escape.
  m.subject = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac";
  // Far above the 998 characters a mail line may hold, so both bodies need a transfer encoding
  // that breaks lines.
  std::string long_line(5000, 'a');
  m.text = long_line + "\nCaf\xc3\xa9\n.dot line\n";
  m.html = "<p>Caf\xc3\xa9 " + long_line + "</p>";
  m.attachments = {{"r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5.bin", files.write("a.bin", binary)},
                   {"empty.txt", files.write("empty.txt", "")}};

  auto built = build_mime_message(m);
  ASSERT_TRUE(built.ok()) << built.error().text();
  const std::string& bytes = built->bytes;

  // The envelope takes bare addresses without display names, and its recipients run through To, Cc
  // and then Bcc.
  EXPECT_EQ(built->sender, "jm@example.org");
  EXPECT_EQ(built->recipients, (std::vector<std::string>{"zoe@example.org", "plain@example.org",
                                                        "jd@example.org", "hidden@example.org"}));
  // Wire safety: CRLF only, 7-bit, short lines.
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    ASSERT_LT(c, 0x80u) << "8-bit byte at " << i;
    if (c == '\r') {
      // For a CR in the last position, bytes[i + 1] is the string's terminating NUL, so the check
      // fails instead of reading past the end.
      ASSERT_EQ(bytes[i + 1], '\n') << "bare CR at " << i;
    }
    if (c == '\n') {
      ASSERT_EQ(bytes[i - 1], '\r') << "bare LF at " << i;
      // The LF is at i and its CR at i - 1, so the difference leaves both out: a line from 0 with
      // its LF at 77 counts 76.
      ASSERT_LT(i - 1 - line_start, 998u) << "long line at " << line_start;
      line_start = i + 1;
    }
  }
  // Compares the whole list, so an extra, missing or reordered header fails. Message-ID is absent
  // because the message sets none.
  EXPECT_EQ(header_names(bytes),
            (std::vector<std::string>{"From", "Subject", "To", "Cc", "Reply-To", "Date",
                                      "MIME-Version", "Content-Type"}));
  // The Bcc address was in the envelope recipients above and must not show up anywhere in the
  // message itself.
  EXPECT_EQ(bytes.find("hidden@example.org"), std::string::npos);
  EXPECT_NE(bytes.find("MIME-Version: 1.0\r\n"), std::string::npos);
  EXPECT_TRUE(bytes.find("=?utf-8?") != std::string::npos || bytes.find("=?UTF-8?") != std::string::npos);

  GMimeMessage* parsed = parse(bytes);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(std::string(g_mime_message_get_subject(parsed)), m.subject);
  EXPECT_EQ(g_mime_object_get_header(GMIME_OBJECT(parsed), "Message-ID"), nullptr);
  InternetAddressList* from = g_mime_message_get_from(parsed);
  // The parser removes quotes and backslashes from a display name, so the expected values are the
  // plain names.
  EXPECT_EQ(std::string(internet_address_get_name(internet_address_list_get_address(from, 0))),
            "J\xc3\xb6rg, M\xc3\xbcller");
  InternetAddressList* cc = g_mime_message_get_cc(parsed);
  EXPECT_EQ(std::string(internet_address_get_name(internet_address_list_get_address(cc, 0))),
            "Doe, \"JD\"");
  InternetAddressList* to = g_mime_message_get_to(parsed);
  EXPECT_EQ(std::string(internet_address_get_name(internet_address_list_get_address(to, 0))),
            "Zo\xc3\xab");

  GMimeMultipart* mixed = GMIME_MULTIPART(g_mime_message_get_mime_part(parsed));
  // Three children: the text and HTML alternatives grouped as one, then the two attachments in the
  // order given.
  ASSERT_EQ(g_mime_multipart_get_count(mixed), 3);
  GMimeMultipart* alt = GMIME_MULTIPART(g_mime_multipart_get_part(mixed, 0));
  GMimeObject* plain = g_mime_multipart_get_part(alt, 0);
  GMimeObject* html = g_mime_multipart_get_part(alt, 1);
  EXPECT_TRUE(g_mime_content_type_is_type(g_mime_object_get_content_type(plain), "text", "plain"));
  EXPECT_STREQ(g_mime_object_get_content_type_parameter(plain, "charset"), "utf-8");
  // The text was given with bare LFs and travels with CRLF, so it is compared in its normalized
  // form. The HTML has no line breaks and is compared directly.
  EXPECT_EQ(text_of(plain), normalize_crlf(*m.text));
  EXPECT_EQ(text_of(html), *m.html);
  GMimeObject* att = g_mime_multipart_get_part(mixed, 1);
  EXPECT_TRUE(g_mime_part_is_attachment(GMIME_PART(att)));
  EXPECT_TRUE(g_mime_content_type_is_type(g_mime_object_get_content_type(att), "application",
                                          "octet-stream"));
  EXPECT_EQ(std::string(g_mime_part_get_filename(GMIME_PART(att))), m.attachments[0].filename);
  EXPECT_EQ(part_bytes(att), binary);
  // An empty file still gets a part of its own, with an empty body.
  EXPECT_EQ(part_bytes(g_mime_multipart_get_part(mixed, 2)), "");
  // Clients that only read the Content-Type name still get the UTF-8 name.
  EXPECT_NE(bytes.find("name=\"=?UTF-8?"), std::string::npos) << header_block(bytes);
  // The percent-encoded form of the name: é is the UTF-8 bytes C3 A9.
  EXPECT_NE(bytes.find("filename*=UTF-8''r%C3%A9sum%C3%A9"), std::string::npos);
  g_object_unref(parsed);
}

TEST(BuildMime, TextOnlyMessageIsOneTextPart) {
  OutgoingMessage m;
  m.from = "me@example.org";
  m.to = {"a@example.org"};
  m.subject = "s";
  m.text = "hello";
  auto bytes = build_mime(m);
  ASSERT_TRUE(bytes.ok());
  EXPECT_NE(bytes->find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  // A lone text body gets no container around it, and the empty Cc list gives no header line.
  EXPECT_EQ(bytes->find("multipart"), std::string::npos);
  EXPECT_EQ(bytes->find("Cc:"), std::string::npos);
}

TEST(BuildMime, LineBreaksInValuesNeverBecomeHeaders) {
  Files files;
  OutgoingMessage m;
  m.from = "me@example.org";
  m.to = {"a@example.org"};
  m.subject = "Hello\r\nBcc: evil@example.org\r\nX-Injected: 1";
  m.text = "t";
  // One name is plain ASCII and the other has UTF-8 bytes, so both kinds of parameter value are
  // tried with a line break inside.
  m.attachments = {{"x.txt\r\nBcc: evil@example.org\r\nX-Injected: 2", files.write("x", "x")},
                   {"caf\xc3\xa9\r\nX-Injected: 3", files.write("y", "y")}};
  auto bytes = build_mime(m);
  ASSERT_TRUE(bytes.ok());
  // The search includes the CRLF because the words may remain inside a value; what matters is that
  // no line starts with them.
  EXPECT_EQ(bytes->find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(bytes->find("\r\nX-Injected"), std::string::npos) << *bytes;
  GMimeMessage* parsed = parse(*bytes);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(internet_address_list_length(g_mime_message_get_bcc(parsed)), 0);
  g_object_unref(parsed);

  // Runs the same value through two fields by member pointer. A sender with a line break is no
  // valid address and fails the build, while a subject is free text and still builds, without a
  // new header line.
  for (auto field : {&OutgoingMessage::from, &OutgoingMessage::subject}) {
    OutgoingMessage bad = m;
    bad.attachments.clear();
    bad.*field = "Eve <eve@example.org>\r\nBcc: victim@example.org";
    auto r = build_mime(bad);
    if (field == &OutgoingMessage::from) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, ErrorKind::Smtp);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->find("\r\nBcc:"), std::string::npos);
    }
  }
}

TEST(BuildMime, WritesTheThreadingHeadersAndDropsUnsafeIds) {
  OutgoingMessage m;
  m.from = "me@example.org";
  m.to = {"a@example.org"};
  m.subject = "s";
  m.text = "t";
  m.message_id = "0123@example.org";
  m.in_reply_to = "parent@example.org";
  for (int i = 0; i < 20; ++i) m.references.push_back("ref" + std::to_string(i) + "@example.org");
  // The 21st reference carries a line break. The count of 20 below shows that it alone is dropped,
  // and the first and last ids show that the others keep their order.
  m.references.push_back("x@y>\r\nBcc: evil@example.org");
  auto bytes = build_mime(m);
  ASSERT_TRUE(bytes.ok());
  EXPECT_NE(bytes->find("\r\nMessage-ID: <0123@example.org>\r\n"), std::string::npos) << *bytes;
  EXPECT_NE(bytes->find("\r\nIn-Reply-To: <parent@example.org>\r\n"), std::string::npos);
  EXPECT_EQ(bytes->find("\r\nBcc:"), std::string::npos);
  GMimeMessage* parsed = parse(*bytes);
  ASSERT_NE(parsed, nullptr);
  // The parsed list belongs to the test and is freed separately from the message.
  GMimeReferences* refs = g_mime_references_parse(
      nullptr, g_mime_object_get_header(GMIME_OBJECT(parsed), "References"));
  ASSERT_EQ(g_mime_references_length(refs), 20);
  EXPECT_STREQ(g_mime_references_get_message_id(refs, 0), "ref0@example.org");
  EXPECT_STREQ(g_mime_references_get_message_id(refs, 19), "ref19@example.org");
  g_mime_references_free(refs);
  g_object_unref(parsed);

  // An unsafe own id or parent id is left out rather than written.
  m.message_id = "a b@c";
  // Ids are given bare and the builder adds the angle brackets, so an id that already has them is
  // refused.
  m.in_reply_to = "<p@x>";
  m.references.clear();
  bytes = build_mime(m);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->find("Message-ID"), std::string::npos);
  EXPECT_EQ(bytes->find("In-Reply-To"), std::string::npos);
  EXPECT_EQ(bytes->find("References"), std::string::npos);
}

TEST(BuildMime, ForwardedMessageTravelsWholeAfterTheBody) {
  Files files;
  // The `encoding` is the Content-Transfer-Encoding expected for `original`; `name` only labels
  // failures.
  struct Case {
    const char* name;
    std::string original;
    const char* encoding;
  };
  const std::string plain = "From: a@x.org\r\nSubject: hi\r\n\r\nline\r\n.dot\r\n";
  // 7bit and 8bit both rule out NUL bytes, bare CRs and lines over 998 characters, so those
  // originals need base64; high bytes alone need only 8bit. The NUL case passes its length, 19 (10
  // for the subject line, 4 for the two CRLFs, 3 for the body line, 2 for its end), because a C
  // string would stop at the NUL.
  std::vector<Case> cases = {
      {"ascii", plain, "7bit"},
      {"8-bit bytes", "Subject: Caf\xc3\xa9\r\n\r\nb\xc3\xa4" "d\r\n", "8bit"},
      {"long line", "Subject: x\r\n\r\n" + std::string(1200, 'y') + "\r\n", "base64"},
      {"NUL byte", std::string("Subject: x\r\n\r\na\0b\r\n", 19), "base64"},
      {"bare CR", "Subject: x\r\n\r\na\rb\r\n", "base64"},
  };
  for (const auto& c : cases) {
    OutgoingMessage m;
    m.from = "me@example.org";
    m.to = {"a@example.org"};
    m.subject = "Fwd: hi";
    m.text = "See below.";
    m.forwarded = ForwardedMessage{std::make_shared<const std::string>(c.original), "hi.eml"};
    m.attachments = {{"n.txt", files.write("n.txt", "note")}};
    auto built = build_mime(m);
    ASSERT_TRUE(built.ok()) << c.name;
    EXPECT_NE(built->find("Content-Transfer-Encoding: " + std::string(c.encoding) + "\r\n"),
              std::string::npos) << c.name;
    GMimeMessage* parsed = parse(*built);
    ASSERT_NE(parsed, nullptr) << c.name;
    GMimeMultipart* mixed = GMIME_MULTIPART(g_mime_message_get_mime_part(parsed));
    ASSERT_EQ(g_mime_multipart_get_count(mixed), 3) << c.name;
    EXPECT_EQ(text_of(g_mime_multipart_get_part(mixed, 0)), "See below.");
    // Kept as a plain GMimeObject, since the type and disposition calls below work whichever class
    // the parser chose for the part.
    GMimeObject* inner = g_mime_multipart_get_part(mixed, 1);
    EXPECT_TRUE(g_mime_content_type_is_type(g_mime_object_get_content_type(inner), "message",
                                            "rfc822")) << c.name;
    EXPECT_EQ(std::string(g_mime_object_get_content_disposition_parameter(inner, "filename")),
              "hi.eml");
    EXPECT_EQ(part_bytes(g_mime_multipart_get_part(mixed, 2)), "note");
    if (std::string(c.encoding) != "base64") {
      // Sent as it is: the original's bytes stand between the part's header
      // block and the closing boundary, unchanged.
      std::size_t start = built->find("\r\n\r\n", built->find("message/rfc822")) + 4;
      // `start` is 4 bytes past the beginning of the blank line that ends the part's headers, so
      // it points at the original's first byte.
      EXPECT_EQ(built->substr(start, c.original.size()), c.original) << c.name;
      // The CRLF before "--" belongs to the boundary and comes on top of the one the original ends
      // with.
      EXPECT_EQ(built->substr(start + c.original.size(), 4), "\r\n--") << c.name;
    } else {
      // With base64 the wire bytes differ from the original, so the decoded content is compared,
      // by length so that the NUL case is compared in full.
      GMimeDataWrapper* dw = g_mime_part_get_content(GMIME_PART(inner));
      GMimeStream* mem = g_mime_stream_mem_new();
      g_mime_data_wrapper_write_to_stream(dw, mem);
      GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(a->data), a->len), c.original) << c.name;
      g_object_unref(mem);
    }
    g_object_unref(parsed);
  }
}

// `bytes` with what differs between two builds of one message masked: the
// Date header's value and each multipart boundary.
std::string masked(std::string bytes) {
  const std::size_t date = bytes.find("\r\nDate: ");
  if (date != std::string::npos) {
    // Starting at date + 2 skips the CRLF in front of "Date", so the match is the end of that
    // line. That CRLF stays in place after the replacement.
    const std::size_t end = bytes.find("\r\n", date + 2);
    bytes.replace(date, end - date, "\r\nDate: (masked)");
  }
  int n = 0;
  for (std::size_t at = bytes.find("boundary=\""); at != std::string::npos;
       at = bytes.find("boundary=\"", at + 1)) {
    // `boundary="` is 10 characters long, so this is the first character of the value.
    const std::size_t begin = at + 10;
    const std::string boundary = bytes.substr(begin, bytes.find('"', begin) - begin);
    // Replaces the parameter and the delimiter lines together. Numbering by order of appearance
    // keeps nested boundaries apart, so a delimiter of the wrong level would still show as a
    // difference.
    bytes = replace_all(bytes, boundary, "BOUNDARY" + std::to_string(n++));
  }
  return bytes;
}

// The attachments' bodies encoded straight into the message come out as
// GMime writes them: sizes around base64 groups, lines, GMime's blocks and
// the blocks the files are read in, an empty file, several files, with an
// HTML alternative and a forward.
TEST(BuildMime, DirectEncoderWritesWhatGMimeWrites) {
  Files files;
  // A base64 line of 76 characters holds 57 bytes, so 56, 57 and 58 fall just short of, on and
  // past one line. 1 and 2 bytes end in two and one padding characters, 4104 is exactly 72 lines,
  // and 57 * 4096 is 4096 full lines. The last case puts an empty file between two others.
  std::vector<std::vector<std::size_t>> cases = {
      {0}, {1}, {2}, {56}, {57}, {58}, {4096}, {4104}, {100003}, {57 * 4096}, {3, 0, 57 * 4096 + 1}};
  for (const auto& sizes : cases) {
    OutgoingMessage m;
    m.from = "me@example.org";
    m.to = {"a@example.org"};
    m.subject = "files";
    m.text = "text\n.dot";
    m.html = "<p>html</p>";
    m.forwarded = ForwardedMessage{std::make_shared<const std::string>("Subject: x\r\n\r\nbody\r\n"),
                                   "x.eml"};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::string data(sizes[i], '\0');
      // 37 is odd, so the bytes run through all 256 values, and adding i makes the files differ,
      // so bodies put in the wrong place would be noticed.
      for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k * 37 + i);
      const std::string name = "f" + std::to_string(i) + ".bin";
      m.attachments.push_back({name, files.write(name, data)});
    }
    auto direct = build_mime_message(m, AttachmentEncoder::Direct);
    auto gmime = build_mime_message(m, AttachmentEncoder::GMime);
    ASSERT_TRUE(direct.ok() && gmime.ok());
    EXPECT_EQ(masked(direct->bytes), masked(gmime->bytes)) << testing::PrintToString(sizes);
    // Numbering starts at 0, so BOUNDARY1 means that a second boundary, the one of the nested
    // alternative part, was found.
    EXPECT_NE(masked(direct->bytes).find("BOUNDARY1"), std::string::npos);  // both masked
  }
}

TEST(BuildMime, ReportsTheFirstFailingStep) {
  OutgoingMessage good;
  good.from = "me@example.org";
  good.to = {"a@example.org"};
  good.subject = "s";
  good.text = "t";
  // `change` is a plain function pointer, which works because the lambdas capture nothing.
  struct Case {
    void (*change)(OutgoingMessage&);
    ErrorKind kind;
    std::string prefix;
  };
  // The first two cases break two fields at once, and the prefix shows which is reported: From
  // before To, and To before Cc. The others break one field each.
  std::vector<Case> cases = {
      {[](OutgoingMessage& m) { m.from = "not an address"; m.to = {"x@"}; }, ErrorKind::Smtp,
       "parse from: "},
      {[](OutgoingMessage& m) { m.to = {"a@example.org", "b@"}; m.cc = {"@"}; }, ErrorKind::Smtp,
       "parse to: missing domain"},
      {[](OutgoingMessage& m) { m.cc = {"c@x; d@y"}; }, ErrorKind::Smtp, "parse cc: "},
      {[](OutgoingMessage& m) { m.bcc = {"a@b@c"}; }, ErrorKind::Smtp, "parse bcc: "},
      {[](OutgoingMessage& m) { m.reply_to = "nobody"; }, ErrorKind::Smtp, "parse reply-to: "},
      {[](OutgoingMessage& m) { m.attachments = {{"gone", "/nonexistent/vb/gone.bin"}}; },
       ErrorKind::Io, "No such file"},
  };
  for (const auto& c : cases) {
    OutgoingMessage m = good;
    c.change(m);
    auto r = build_mime(m);
    ASSERT_FALSE(r.ok()) << c.prefix;
    EXPECT_EQ(r.error().kind, c.kind);
    // rfind with position 0 can match only at the start, so this tests that the cause begins with
    // the prefix.
    EXPECT_EQ(r.error().cause.rfind(c.prefix, 0), 0u) << r.error().cause;
  }
}

}  // namespace
}  // namespace vb
