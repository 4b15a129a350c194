/*
 * Checks how attachments are chosen and how the results are rendered as JSON. The choice tests
 * first cover the rules for combining index, name and all, then apply accepted choices to a small
 * hand-built message structure. The result tests compare whole JSON objects, so an extra or
 * missing key fails them too. Nothing here needs a server or a disk, since structures and values
 * are built in place.
 */
#include <gtest/gtest.h>

#include "actions/attachment_choice.h"
#include "actions/attachment_results.h"

namespace vb {
namespace {

TEST(AttachmentChoice, ExactlyOneWayOfChoosing) {
  struct Case {
    std::optional<std::uint32_t> index;
    std::optional<std::string> name;
    bool all;
    bool allow_all;
    std::string error;  // empty: accepted
  };
  // The first three cases give exactly one way and pass. The next two give none, and the last
  // three give two at once; the wording of the error depends on whether "all" is allowed.
  const std::vector<Case> cases = {
      {0, {}, false, true, ""},
      {{}, "a.pdf", false, true, ""},
      {{}, {}, true, true, ""},
      {{}, {}, false, true, "--index, --name or --all is required"},
      {{}, {}, true, false, "--index or --name is required"},
      {1, "a.pdf", false, true, "give only one of --index, --name and --all"},
      {1, {}, true, true, "give only one of --index, --name and --all"},
      {1, "a.pdf", false, false, "give only one of --index and --name"},
  };
  for (const auto& c : cases) {
    auto choice = attachment_choice(c.index, c.name, c.all, c.allow_all, "--");
    // An accepted choice is mapped to the empty string, so accepted and refused cases share one
    // comparison.
    EXPECT_EQ(choice.ok() ? "" : choice.error(), c.error);
  }
  auto by_name = attachment_choice({}, "a.pdf", false, true, "");
  ASSERT_TRUE(by_name.ok());
  EXPECT_EQ(by_name->by, AttachmentChoice::By::Name);
  EXPECT_EQ(by_name->name, "a.pdf");
  // The last argument is put before each option name in the error, so an empty prefix turns
  // "--index" into "index".
  EXPECT_EQ(attachment_choice({}, {}, false, true, "").error(),
            "index, name or all is required");
}

// A leaf gets the "attachment" disposition only when disposition parameters are passed; otherwise
// its disposition stays empty.
imap::BodyPart leaf(std::string section, std::string type, std::string subtype,
                    imap::Parameters disposition = {}) {
  imap::BodyPart p;
  p.section = std::move(section);
  p.type = std::move(type);
  p.subtype = std::move(subtype);
  p.disposition = disposition.empty() ? "" : "attachment";
  p.disposition_parameters = std::move(disposition);
  return p;
}

TEST(AttachmentChoice, PicksPartsByIndexNameOrAll) {
  imap::BodyPart root;
  root.type = "multipart";
  root.subtype = "mixed";
  // The plain text in section 1 does not count as an attachment, so indexes start at section 2:
  // section 3 has index 1, and section 5 has index 3.
  root.parts = {leaf("1", "text", "plain"),
                leaf("2", "application", "pdf", {{"filename", "a.pdf"}}),
                leaf("3", "image", "png", {{"filename*", "UTF-8''%C3%A9.png"}}),
                leaf("4", "application", "pdf", {{"filename", "a.pdf"}}),
                leaf("5", "application", "zip")};
  // Renders each chosen part as "index:section:filename", with "-" for a missing name, or returns
  // the error text. It captures root by reference, so it sees the later resize.
  auto sections = [&](const AttachmentChoice& choice) -> std::string {
    auto chosen = choose_parts(root, choice, 7);
    if (!chosen) return chosen.error();
    std::string out;
    for (const auto& c : chosen.value()) {
      out += (out.empty() ? "" : " ") + std::to_string(c.index) + ":" + c.part->section + ":" +
             c.filename.value_or("-");
    }
    return out;
  };
  using By = AttachmentChoice::By;
  // The extended parameter "filename*" is percent-decoded, so %C3%A9 arrives as the two UTF-8
  // bytes of one character.
  EXPECT_EQ(sections({By::Index, 1, ""}), "1:3:\xC3\xA9.png");
  // The zip part has neither a disposition nor a name and is still listed.
  EXPECT_EQ(sections({By::All, 0, ""}), "0:2:a.pdf 1:3:\xC3\xA9.png 2:4:a.pdf 3:5:-");
  EXPECT_EQ(sections({By::Name, 0, "\xC3\xA9.png"}), "1:3:\xC3\xA9.png");
  EXPECT_EQ(sections({By::Index, 4, ""}), "UID 7 has no attachment 4 (it has 4: 0 to 3)");
  // A name shared by two parts is refused, not settled in favour of the first.
  EXPECT_EQ(sections({By::Name, 0, "a.pdf"}),
            "UID 7 has 2 attachments named \"a.pdf\" (indexes 0, 2); pass index instead");
  // Names are compared with regard to letter case, and the error lists what could have been asked
  // for.
  EXPECT_EQ(sections({By::Name, 0, "A.PDF"}),
            "UID 7 has no attachment named \"A.PDF\"; its attachments: \"a.pdf\" (0), "
            "\"\xC3\xA9.png\" (1), \"a.pdf\" (2), (no name) (3)");
  // Keeps only the text part, which leaves nothing to choose even for "all".
  root.parts.resize(1);
  EXPECT_EQ(sections({By::All, 0, ""}), "UID 7 has no attachments");
}

TEST(AttachmentResults, SavedFilesAndText) {
  // Indexes 0 and 2 are passed through as given, not renumbered, and the missing name must come
  // out as null.
  const Json saved = saved_attachments_json(
      "me@example.org", "INBOX", 12, "/home/me/Downloads",
      {{0, "a.pdf", "application/pdf", "/home/me/Downloads/a (1).pdf", 1000, "ab12"},
       {2, std::nullopt, "message/rfc822", "/home/me/Downloads/attachment-2.eml", 47, "cd34"}});
  EXPECT_EQ(saved, Json::parse(R"({
    "account": "me@example.org", "folder": "INBOX", "uid": 12, "directory": "/home/me/Downloads",
    "saved": [
      {"index": 0, "filename": "a.pdf", "contentType": "application/pdf",
       "path": "/home/me/Downloads/a (1).pdf", "size": 1000, "sha256": "ab12"},
      {"index": 2, "filename": null, "contentType": "message/rfc822",
       "path": "/home/me/Downloads/attachment-2.eml", "size": 47, "sha256": "cd34"}]})"));

  struct Case {
    std::string text;
    bool cut;
    std::uint32_t max;
    std::string shown;
    bool truncated;
  };
  // The accented letter takes two bytes, so a limit of 2 keeps three bytes. A limit of 5 fits the
  // whole text, yet the cut flag alone still makes it truncated. Empty text under a limit of 0 is
  // not over it.
  for (const auto& c : std::vector<Case>{{"h\xC3\xA9llo", false, 2, "h\xC3\xA9", true},
                                         {"h\xC3\xA9llo", false, 5, "h\xC3\xA9llo", false},
                                         {"h\xC3\xA9llo", true, 5, "h\xC3\xA9llo", true},
                                         {"", false, 0, "", false}}) {
    AttachmentText part{1, "notes.txt", "text/plain", c.text, c.cut, std::nullopt};
    const Json json = attachment_text_json("me@example.org", "INBOX", 12, part, c.max);
    EXPECT_EQ(json.at("text"), c.shown) << c.max;
    EXPECT_EQ(json.at("truncated"), c.truncated) << c.max;
    EXPECT_FALSE(json.contains("message"));
  }
  AttachmentText message{3, std::nullopt, "message/rfc822", "Inner.", false,
                         Json{{"subject", "Fwd"}}};
  EXPECT_EQ(attachment_text_json("me@example.org", "INBOX", 12, message, 100), Json::parse(R"({
    "account": "me@example.org", "folder": "INBOX", "uid": 12, "index": 3, "filename": null,
    "contentType": "message/rfc822", "text": "Inner.", "truncated": false,
    "message": {"subject": "Fwd"}})"));
}

}  // namespace
}  // namespace vb
