/*
 * Pins down how the arguments of save_attachment and read_attachment are decoded, going through
 * decode_tool_args so that tool selection is covered too. One table pairs raw JSON with the exact
 * error text, and a second test reads fields out of the decoded variant. Both tools share the
 * decoding of place and choice, but only the saving one refuses unknown names, which is why the
 * same misspelling appears with both.
 */
#include <gtest/gtest.h>

#include "mcp/tool_args.h"

namespace vb {
namespace {

// Folds both outcomes into one string, "(ok)" or the error text, so a table row needs a single
// expected value.
std::string decoded(const char* tool, const char* json) {
  auto got = decode_tool_args(tool, Json::parse(json));
  return got ? "(ok)" : got.error();
}

TEST(McpAttachmentArgs, ChoiceAndUidAreCheckedInOrder) {
  struct Case {
    const char* tool;
    const char* args;
    const char* result;
  };
  // A null index counts as not given, so it can stand beside all, while -1 and "first" are errors
  // instead of falling back to absent. The string "1" decodes to index 1 and therefore conflicts
  // with a name.
  const Case cases[] = {
      {"save_attachment", R"({"uid":3,"index":0})", "account is required"},
      {"save_attachment", R"({"account":"a","index":0})", "uid is required"},
      {"save_attachment", R"({"account":"a","uid":3})", "index, name or all is required"},
      {"save_attachment", R"({"account":"a","uid":3,"index":-1})",
       "index: -1 is not an attachment index (0, 1, ... as read_message lists them)"},
      {"save_attachment", R"({"account":"a","uid":3,"index":"first"})",
       "index: \"first\" is not an attachment index (0, 1, ... as read_message lists them)"},
      {"save_attachment", R"({"account":"a","uid":3,"index":0,"all":true})",
       "give only one of index, name and all"},
      {"save_attachment", R"({"account":"a","uid":3,"index":null,"all":"yes"})", "(ok)"},
      {"save_attachment", R"({"account":"a","uid":3,"all":"every"})",
       "all: \"every\" is not a recognised value; accepted values: true, false, \"true\", "
       "\"false\", \"yes\", \"no\", \"1\", \"0\""},
      {"save_attachment", R"({"account":"a","uid":3,"index":0,"directroy":"/tmp"})",
       "unknown argument \"directroy\" for save_attachment (did you mean directory?); known "
       "arguments: account, folder, uid, index, name, all, directory"},
      {"read_attachment", R"({"account":"a","uid":3,"index":0,"directroy":"/tmp"})", "(ok)"},
      {"read_attachment", R"({"account":"a","uid":3,"all":true})", "index or name is required"},
      {"read_attachment", R"({"account":"a","uid":3,"index":"1","name":"x"})",
       "give only one of index and name"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.tool, c.args), c.result) << c.args;
}

TEST(McpAttachmentArgs, DefaultsAndValues) {
  // std::get throws when the variant holds another tool's type, so this also proves which decoder
  // ran.
  auto save = std::get<SaveAttachmentArgs>(
      decode_tool_args("save_attachment",
                       Json::parse(R"({"account":"a","uid":"7","name":" r.pdf ",
                                       "directory":" /tmp/x "})"))
          .value());
  EXPECT_EQ(save.folder, "INBOX");
  EXPECT_EQ(save.uid, 7u);
  EXPECT_EQ(save.choice.by, AttachmentChoice::By::Name);
  EXPECT_EQ(save.choice.name, "r.pdf");
  EXPECT_EQ(save.directory, "/tmp/x");

  auto read = std::get<ReadAttachmentArgs>(
      decode_tool_args("read_attachment",
                       Json::parse(R"({"account":"a","uid":7,"index":2,"folder":"Archive"})"))
          .value());
  EXPECT_EQ(read.folder, "Archive");
  EXPECT_EQ(read.choice.by, AttachmentChoice::By::Index);
  EXPECT_EQ(read.choice.index, 2u);
  EXPECT_EQ(read.max_chars, 20000u);
}

}  // namespace
}  // namespace vb
