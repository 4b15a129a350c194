/*
 * Tests the BODYSTRUCTURE parser on complete FETCH lines. Each line first goes through the real
 * ResponseParser, and the value taken from it is handed to parse_body_structure. The resulting
 * tree is then checked directly and through attachment_parts, for section numbers, letter case and
 * the choice of body parts. Malformed structures must come back as parse errors.
 */
#include "imap/body_structure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vb::imap {
namespace {

// The value after BODYSTRUCTURE in a FETCH response, parsed from `bytes`
// fed whole and again one byte at a time (both must agree).
Value structure_value(const std::string& bytes) {
  std::vector<Value> found;
  // The first pass feeds everything in one call, the second a byte per call, so tokens and quoted
  // strings are also cut at every position.
  for (std::size_t step : {bytes.size(), std::size_t{1}}) {
    ResponseParser parser;
    for (std::size_t pos = 0; pos < bytes.size(); pos += step) {
      parser.feed(std::string_view(bytes).substr(pos, step));
    }
    Response r;
    std::string error;
    EXPECT_EQ(parser.next(r, error), ResponseParser::Outcome::Ready) << error;
    // The response data is the message number, the word FETCH and then the list of items, hence
    // index 2.
    const auto& items = r.data.at(2).items;
    // Items come as name and value pairs. In "UID 1 BODYSTRUCTURE (...)" the step of two passes
    // over UID and its value together.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      if (items[i].is_atom("BODYSTRUCTURE")) found.push_back(items[i + 1]);
    }
  }
  EXPECT_EQ(found.size(), 2u);
  // The failed expectation is already recorded; an empty Value lets the calling test go on without
  // reading past the vector.
  return found.empty() ? Value{} : found[0];
}

// Dovecot's answer for a mixed message: a related part holding the text and
// an inline image, an attached message, an RFC 2231 name, an RFC 2047 name,
// and a name continued over two parameters (which Dovecot joins).
const std::string kMixed =
    "* 1 FETCH (UID 1 BODYSTRUCTURE (((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL "
    "\"7bit\" 4 0 NIL NIL NIL NIL)(\"image\" \"png\" NIL \"<logo@x>\" NIL \"base64\" 4 NIL "
    "(\"inline\" (\"filename\" \"logo.png\")) NIL NIL) \"related\" (\"boundary\" \"rel\") NIL NIL "
    "NIL)(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 47 (NIL \"Fwd\" ((NIL NIL \"inner\" "
    "\"example.org\")) ((NIL NIL \"inner\" \"example.org\")) ((NIL NIL \"inner\" "
    "\"example.org\")) NIL NIL NIL NIL NIL) (\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL "
    "NIL \"7bit\" 6 0 NIL NIL NIL NIL) 3 NIL NIL NIL NIL)(\"application\" \"octet-stream\" NIL "
    "NIL NIL \"base64\" 4 NIL (\"attachment\" (\"filename*\" "
    "\"UTF-8''%C3%A9t%C3%A9%20report.bin\")) NIL NIL)(\"text\" \"plain\" (\"charset\" "
    "\"utf-8\") NIL NIL \"7bit\" 5 0 NIL (\"attachment\" (\"filename\" "
    "\"=?UTF-8?Q?na=C3=AFve.txt?=\")) NIL NIL)(\"APPLICATION\" \"PDF\" (\"NAME*\" "
    "\"UTF-8''long%20name%20part two.pdf\") NIL NIL \"BASE64\" 1 NIL (\"Attachment\" "
    "(\"filename*\" \"UTF-8''long%20name%20part two.pdf\")) NIL NIL) \"mixed\" (\"boundary\" "
    "\"outer\") NIL NIL NIL))\r\n";

// One row per expected attachment; `type` holds the joined "type/subtype" form.
struct Expected {
  std::string section, type, encoding, disposition;
  std::uint64_t octets;
};

// Covers nesting, parameters and attachments on one realistic message whose first child is itself
// a multipart.
TEST(BodyStructure, NumbersNestedPartsAndListsAttachmentsAsReadingDoes) {
  auto parsed = parse_body_structure(structure_value(kMixed));
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  const BodyPart& root = *parsed;
  EXPECT_EQ(root.content_type(), "multipart/mixed");
  ASSERT_EQ(root.parts.size(), 5u);
  EXPECT_EQ(root.parts[0].content_type(), "multipart/related");
  // The related part is section 1, so its second child becomes "1" + "." + "2".
  EXPECT_EQ(root.parts[0].parts[1].section, "1.2");
  // The server sent NAME*, and lookup ignores only letter case: the star is part of the name, so
  // "name" finds nothing while "Name*" does.
  EXPECT_EQ(root.parts[4].parameter("name"), std::nullopt);
  EXPECT_EQ(root.parts[4].parameter("Name*"), "UTF-8''long%20name%20part two.pdf");
  EXPECT_EQ(root.parts[3].parameter("charset"), "utf-8");

  // The text/plain inside the related part is the body; everything else,
  // the attached text file included, is an attachment. The attached
  // message is not entered.
  const std::vector<Expected> expected = {
      {"1.2", "image/png", "base64", "inline", 4},
      {"2", "message/rfc822", "7bit", "", 47},
      {"3", "application/octet-stream", "base64", "attachment", 4},
      {"4", "text/plain", "7bit", "attachment", 5},
      {"5", "application/pdf", "base64", "attachment", 1},
  };
  // The pointers lead into the tree held by `parsed`, which must outlive them.
  const auto attachments = attachment_parts(root);
  // Fatal on mismatch, because the loop indexes `attachments` by the expected count.
  ASSERT_EQ(attachments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const BodyPart& p = *attachments[i];
    EXPECT_EQ(p.section, expected[i].section) << i;
    EXPECT_EQ(p.content_type(), expected[i].type) << i;
    // Part 5 arrives as "BASE64" with "Attachment", so these comparisons also prove the
    // lower-casing.
    EXPECT_EQ(p.encoding, expected[i].encoding) << i;
    EXPECT_EQ(p.disposition, expected[i].disposition) << i;
    EXPECT_EQ(p.octets, expected[i].octets) << i;
  }
  // The image has no line count, so its disposition is read from field 8, after the MD5 field at
  // 7; a text part has it one field later.
  EXPECT_EQ(attachments[0]->disposition_parameters,
            (Parameters{{"filename", "logo.png"}}));
}

TEST(BodyStructure, BodyPartsAreChosenLikeReading) {
  // Each row pairs a structure with the sections that must be listed as attachments, leaving out
  // the parts taken as body.
  struct Case {
    const char* label;
    std::string structure;
    std::vector<std::string> sections;  // of the attachments
  };
  const std::string plain = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1)";
  const std::string html = "(\"text\" \"html\" NIL NIL NIL \"7bit\" 3 1)";
  const std::string pdf = "(\"application\" \"pdf\" NIL NIL NIL \"base64\" 8)";
  // Eight basic fields, then NIL for the MD5 and the disposition at index 9, here without
  // parameters.
  const std::string attached_text =
      "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1 NIL (\"attachment\" NIL))";
  // The first unmarked plain and html parts are taken as body. A text part marked as attachment
  // does not use up that place, so the plain part after it is still the body. In the deep case the
  // inner PDF is child 1 of child 1 of child 1, giving 1.1.1.
  const std::vector<Case> cases = {
      {"single part PDF is section 1", pdf, {"1"}},
      {"single text part is the body", plain, {}},
      {"alternative inside mixed", "((" + plain + html + " \"alternative\")" + pdf + " \"mixed\")",
       {"2"}},
      {"second plain and second html are attachments",
       "(" + plain + html + plain + html + " \"mixed\")", {"3", "4"}},
      {"text marked attachment before the body",
       "(" + attached_text + plain + " \"mixed\")", {"1"}},
      {"deep nesting", "(((" + pdf + plain + " \"mixed\") \"mixed\")" + pdf + " \"mixed\")",
       {"1.1.1", "2"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_body_structure(
        structure_value("* 1 FETCH (BODYSTRUCTURE " + c.structure + ")\r\n"));
    ASSERT_TRUE(parsed.ok()) << c.label << ": " << parsed.error().text();
    std::vector<std::string> sections;
    for (const BodyPart* p : attachment_parts(*parsed)) sections.push_back(p->section);
    EXPECT_EQ(sections, c.sections) << c.label;
  }
}

TEST(BodyStructure, MalformedStructuresAreErrors) {
  // In order: no list, an empty list, six fields instead of seven, a multipart without a subtype,
  // a size with a sign, a bad second child that fails the whole structure, and a list where the
  // subtype belongs.
  for (std::string bad : {"NIL", "()", "(\"text\" \"plain\" NIL NIL NIL \"7bit\")",
                          "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1))",
                          "(\"text\" \"plain\" NIL NIL NIL \"7bit\" -3 1)",
                          "((\"a\" \"b\" NIL NIL NIL \"7bit\" 1) (\"x\"))",
                          "(\"text\" (\"plain\") NIL NIL NIL \"7bit\" 3 1)"}) {
    auto parsed =
        parse_body_structure(structure_value("* 1 FETCH (BODYSTRUCTURE " + bad + ")\r\n"));
    ASSERT_FALSE(parsed.ok()) << bad;
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // reason after it free.
    EXPECT_EQ(parsed.error().text().rfind("parse: malformed BODYSTRUCTURE: ", 0), 0u)
        << parsed.error().text();
  }
}

}  // namespace
}  // namespace vb::imap
