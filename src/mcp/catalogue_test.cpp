/*
 * Tests the rendered catalogue and the functions next to it on the path of a tool call. The
 * catalogue tests compare descriptors with the tool table and with literal expectations for each
 * revision. The remaining tests cover the schema builders, the normalising of call arguments, and
 * the wrapping of an operation's result into the answer a client receives.
 */
#include "mcp/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mcp/schema.h"
#include "mcp/tool_call.h"

namespace vb {
namespace {

TEST(McpCatalogue, EachRevisionGetsOnlyTheMembersItDefines) {
  struct Case {
    Revision revision;
    std::set<std::string> members;
  };
  const Case cases[] = {
      {Revision::V2024_11_05, {"name", "description", "inputSchema"}},
      {Revision::V2025_03_26, {"name", "description", "inputSchema", "annotations"}},
      {Revision::V2025_06_18,
       {"name", "description", "inputSchema", "annotations", "title", "outputSchema"}},
      {Revision::V2025_11_25,
       {"name", "description", "inputSchema", "annotations", "title", "outputSchema"}},
  };
  for (const auto& c : cases) {
    const Json& tools = tool_catalogue(c.revision);
    ASSERT_EQ(tools.size(), tool_table().size());
    for (const Json& tool : tools) {
      // Comparing whole sets of keys is exact in both directions: a missing member fails, and so
      // does one the revision does not define.
      std::set<std::string> members;
      for (const auto& [key, value] : tool.items()) members.insert(key);
      EXPECT_EQ(members, c.members) << revision_name(c.revision) << " " << tool["name"];
      // The input schema is the same for every revision.
      EXPECT_EQ(tool["inputSchema"], tool_catalogue(Revision::V2024_11_05)[&tool - &tools[0]]["inputSchema"]);
    }
  }
}

// What each tool tells a client about itself: a read never needs the
// user's consent, a send or a move always does.
TEST(McpCatalogue, TitlesAndHintsSayWhatEachToolDoes) {
  const Json& tools = tool_catalogue(Revision::V2025_06_18);
  std::map<std::string, std::string> hints;
  for (const Json& tool : tools) {
    const Json& a = tool["annotations"];
    EXPECT_EQ(a["title"], tool["title"]);
    EXPECT_FALSE(tool["title"].get<std::string>().empty());
    std::string flags;
    for (const char* hint : {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"}) {
      // Packs the hints into four digits in the order of the list above: false, true, false, true
      // gives "0101", as expected for send_email.
      flags += a[hint].get<bool>() ? "1" : "0";
    }
    hints[tool["name"]] = flags;
    const Json& schema = tool["outputSchema"];
    EXPECT_EQ(schema["type"], "object") << tool["name"];
    for (const Json& name : schema["required"]) {
      EXPECT_TRUE(schema["properties"].contains(name)) << tool["name"] << " " << name;
    }
  }
  // read-only, destructive, idempotent, open world
  const std::map<std::string, std::string> expected{
      {"list_accounts", "1010"}, {"list_messages", "1011"}, {"read_message", "1011"},
      {"list_folders", "1011"},  {"send_email", "0101"},    {"move_to_trash", "0111"},
      {"move_message", "0111"},  {"mark_read", "0011"},     {"reply_email", "0101"},
      {"forward_email", "0101"}, {"save_draft", "0001"},    {"get_thread", "1011"},
      {"search_messages", "1011"}, {"save_attachment", "0001"}, {"read_attachment", "1011"},
  };
  // Indexing the map adds an empty string for a tool the catalogue lacks, so a missing tool shows
  // up as a failed comparison under its name.
  for (const auto& [name, flags] : expected) EXPECT_EQ(hints[name], flags) << name;
  EXPECT_EQ(tools[5]["title"], "Move to Trash");
}

TEST(McpCatalogue, SchemaBuildersWriteJsonSchema) {
  using namespace schema;
  // record lists its fields as required in the order given, while object takes the required names
  // separately and writes no "required" member when that list is empty.
  EXPECT_EQ(record({{"a", nullable(integer())}, {"b", array_of(string())}}),
            Json::parse(R"({"type":"object","required":["a","b"],"properties":{
                "a":{"type":["integer","null"]},"b":{"type":"array","items":{"type":"string"}}}})"));
  EXPECT_EQ(object({{"c", boolean()}}, {}),
            Json::parse(R"({"type":"object","properties":{"c":{"type":"boolean"}}})"));
}

TEST(McpToolCall, AnIntegerAccountNamesTheAccountById) {
  // Only a non-negative integer account becomes text. The second case is the largest unsigned
  // 64-bit value, which would lose digits if it passed through a double. Negative and fractional
  // numbers, strings with spaces, other members and values that are not objects come back
  // unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"account":1})", R"({"account":"1"})"},
      {R"({"account":18446744073709551615,"uid":2})", R"({"account":"18446744073709551615","uid":2})"},
      {R"({"account":-1})", R"({"account":-1})"},
      {R"({"account":1.5})", R"({"account":1.5})"},
      {R"({"account":" a@b "})", R"({"account":" a@b "})"},
      {R"({"uid":1})", R"({"uid":1})"},
      {"[1]", "[1]"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(prepare_arguments(Json::parse(in)), Json::parse(out)) << in;
  }
}

TEST(McpToolCall, StructuredContentOnlyForSuccessOnNewerRevisions) {
  const OpResult ok = Json{{"count", 2}};
  // The text block carries the same result as indented JSON, so clients on revisions without
  // structuredContent still receive the data.
  const Json text = Json::array({Json{{"type", "text"}, {"text", "{\n  \"count\": 2\n}"}}});
  EXPECT_EQ(tool_call_result(ok, Revision::V2025_06_18),
            (Json{{"content", text}, {"isError", false}, {"structuredContent", {{"count", 2}}}}));
  EXPECT_EQ(tool_call_result(ok, Revision::V2025_03_26),
            (Json{{"content", text}, {"isError", false}}));
  // A failure carries its plain message as text and no structuredContent, even on the newest
  // revision listed here.
  const OpResult failed = Err(std::string("account is required"));
  EXPECT_EQ(tool_call_result(failed, Revision::V2025_11_25),
            (Json{{"content", Json::array({Json{{"type", "text"}, {"text", "account is required"}}})},
                  {"isError", true}}));
}

}  // namespace
}  // namespace vb
