/*
 * Fixes the contract of argument decoding from the bottom up: first the single-value and list
 * decoders, then whole tools through decode_tool_args, then the result wrapper and the published
 * catalogue. Tables of JSON literals drive much of it, with the input printed on failure. Error
 * texts are compared literally, so rewording a message or reordering the decoding steps breaks
 * these tests. The catalogue test ties the described schemas to the names the strict tools accept,
 * so adding an argument to such a tool means changing both.
 */
#include "mcp/tool_args.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mcp/catalogue.h"

namespace vb {
namespace {

Json args(const char* json) { return Json::parse(json); }

TEST(McpToolArgs, TextsAndListsAreTrimmedLeniently) {
  // The blank value holds a no-break space written as a JSON escape, so trimming has to handle
  // more than ASCII spaces. Splitting csv gives " a@x ", " ", "b@x" and an empty tail; trimming
  // and dropping blanks leaves two addresses.
  Json a = args(R"({"s":"  hi  ","blank":" \u00a0 ","n":5,
                    "csv":" a@x , ,b@x,","arr":[" a@x,b@x ",3,"  ",null,"c@x"],"obj":{}})");
  EXPECT_EQ(optional_text(a, "s"), "hi");
  EXPECT_EQ(optional_text(a, "blank"), std::nullopt);
  EXPECT_EQ(optional_text(a, "n"), std::nullopt);
  EXPECT_EQ(optional_text(a, "missing"), std::nullopt);
  EXPECT_EQ(required_text(a, "blank").error(), "blank is required");
  EXPECT_EQ(required_text(a, "s").value(), "hi");

  using List = std::vector<std::string>;
  EXPECT_EQ(text_list(a, "csv"), (List{"a@x", "b@x"}));
  // Array elements are not split at commas; non-strings and blanks dropped.
  EXPECT_EQ(text_list(a, "arr"), (List{"a@x,b@x", "c@x"}));
  EXPECT_EQ(text_list(a, "obj"), List{});
  EXPECT_EQ(text_list(a, "n"), List{});
  // Arguments that are not an object count as absent.
  EXPECT_EQ(optional_text(args(R"(["s"])"), "s"), std::nullopt);
}

TEST(McpToolArgs, IntegersAndFlags) {
  struct IntCase {
    const char* value;
    std::optional<std::uint32_t> expected;
  };
  // 4294967295 is the largest 32-bit value and passes; 4294967296 would wrap to 0 if it were
  // simply narrowed, so it must come back absent. 3.0 is refused although its value is whole,
  // because only JSON integers count. Strings may carry surrounding spaces and a plus sign, but no
  // minus sign or inner space.
  const IntCase ints[] = {
      {"12", 12},           {"\" 50 \"", 50},      {"\"+7\"", 7},      {"0", 0},
      {"4294967295", 4294967295u},                 {"4294967296", std::nullopt},
      {"-5", std::nullopt}, {"2.5", std::nullopt}, {"3.0", std::nullopt},
      {"1e30", std::nullopt}, {"\"-1\"", std::nullopt}, {"\"1 2\"", std::nullopt},
      {"\"\"", std::nullopt}, {"true", std::nullopt}, {"[1]", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : ints) {
    Json a = Json{{"v", Json::parse(c.value)}};
    EXPECT_EQ(integer_arg(a, "v"), c.expected) << c.value;
  }

  struct FlagCase {
    const char* value;
    std::optional<bool> expected;
  };
  // Strings are trimmed and compared without regard to case, yet the JSON numbers 0 and 1 are not
  // flags; only their string forms are. The empty result does not tell a missing flag from an
  // unrecognised one, a difference strict_flag_arg does report.
  const FlagCase flags[] = {
      {"true", true},     {"false", false},          {"\" YES \"", true}, {"\"No\"", false},
      {"\"1\"", true},    {"\"0\"", false},          {"\"TRUE\"", true},  {"0", std::nullopt},
      {"1", std::nullopt}, {"\"maybe\"", std::nullopt}, {"null", std::nullopt},
  };
  for (const auto& c : flags) {
    Json a = Json{{"v", Json::parse(c.value)}};
    EXPECT_EQ(flag_arg(a, "v"), c.expected) << c.value;
  }
}

TEST(McpToolArgs, UidLists) {
  using Uids = std::vector<std::uint32_t>;
  struct Case {
    const char* value;  // nullptr: argument missing
    Uids uids;
    std::string error;
  };
  // Blank pieces of a comma-separated string are skipped, but a blank array element is an error,
  // and "5,6" inside an array fails because elements are not split. The first bad element decides
  // the message and is quoted untrimmed, as " x " shows. An empty list is valid, whereas a value
  // of the wrong kind, such as null or true, counts as missing. Order, duplicates and 0 are kept.
  const Case cases[] = {
      {"7", {7}, ""},
      {"0", {0}, ""},
      {"\"5, ,6 , 7,\"", {5, 6, 7}, ""},
      {"[5, 5, \" 6 \", 0]", {5, 5, 6, 0}, ""},
      {"[]", {}, ""},
      {"\" , \"", {}, ""},
      {"5.5", {}, "uids: 5.5 is not a uid"},
      {"-1", {}, "uids: -1 is not a uid"},
      {"4294967296", {}, "uids: 4294967296 is not a uid"},
      {"\"5, x \"", {}, "uids: \" x \" is not a uid"},
      {"[5, \"x\"]", {}, "uids: \"x\" is not a uid"},
      {"[\"5,6\"]", {}, "uids: \"5,6\" is not a uid"},
      {"[\" \"]", {}, "uids: \" \" is not a uid"},
      {"[1, {\"a\":1}, \"x\"]", {}, "uids: {\"a\":1} is not a uid"},
      {"[null]", {}, "uids: null is not a uid"},
      {"[\"a\\tb\"]", {}, "uids: \"a\\tb\" is not a uid"},
      {"null", {}, "uids is required"},
      {"true", {}, "uids is required"},
      {"{}", {}, "uids is required"},
      {nullptr, {}, "uids is required"},
  };
  for (const auto& c : cases) {
    Json a = Json::object();
    // Leaves the key out entirely for nullptr, which is a different input from the JSON null in
    // the table.
    if (c.value) a["uids"] = Json::parse(c.value);
    auto got = uid_list_arg(a, "uids");
    const char* shown = c.value ? c.value : "(missing)";
    if (c.error.empty()) {
      // ASSERT leaves the test before value() is reached on a failed result; got.error() in the
      // message is evaluated only when the assertion fails.
      ASSERT_TRUE(got.ok()) << shown << ": " << got.error();
      EXPECT_EQ(got.value(), c.uids) << shown;
    } else {
      ASSERT_FALSE(got.ok()) << shown;
      EXPECT_EQ(got.error(), c.error) << shown;
    }
  }
}

std::string decode_error(const char* tool, const char* json) {
  auto got = decode_tool_args(tool, Json::parse(json));
  return got ? "(ok)" : got.error();
}

TEST(McpToolArgs, ToolsDecodeInOrderAndReportTheFirstError) {
  struct Case {
    const char* tool;
    const char* args;
    const char* error;
  };
  // The three move_message rows add account and then to while uids stays bad, which exposes the
  // order account, to, uids. A single uid that is out of range or not a number reads as absent and
  // gives "uid is required", unlike a uid list, which quotes the offending value. Tool names are
  // matched with case, so List_accounts is unknown.
  const Case cases[] = {
      {"nope", "{}", "unknown tool: nope"},
      {"", "{}", "unknown tool: "},
      {"List_accounts", "{}", "unknown tool: List_accounts"},
      {"send_email", R"({"to":"a@x"})", "account is required"},
      {"list_messages", R"({"account":"  "})", "account is required"},
      {"read_message", R"({"uid":1})", "account is required"},
      {"read_message", R"({"account":"a","uid":4294967296})", "uid is required"},
      {"read_message", R"({"account":"a","uid":"x"})", "uid is required"},
      {"list_folders", "[]", "account is required"},
      {"move_to_trash", R"({"account":"a"})", "uids is required"},
      {"move_message", R"({"uids":"x"})", "account is required"},
      {"move_message", R"({"account":"a","uids":"x"})", "to is required"},
      {"move_message", R"({"account":"a","to":"b","uids":"x"})", "uids: \"x\" is not a uid"},
      {"mark_read", R"({"account":"a","uids":[true]})", "uids: true is not a uid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error(c.tool, c.args), c.error) << c.tool << " " << c.args;
  }
}

TEST(McpToolArgs, ToolsApplyDefaults) {
  // The shape of the value decides how commas are treated: to is a string and splits into two
  // addresses, while cc is an array whose element stays whole. Blank text becomes absent rather
  // than an empty body.
  auto send = std::get<SendEmailArgs>(
      decode_tool_args("send_email", args(R"({"account":" 3 ","to":"a@x, b@x","cc":["c@x,d@x"],
          "html":"  <p>x</p> ","text":"  ","appendSignature":"no"})"))
          .value());
  EXPECT_EQ(send.account, "3");
  EXPECT_EQ(send.to, (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_EQ(send.cc, (std::vector<std::string>{"c@x,d@x"}));
  EXPECT_EQ(send.subject, "");
  EXPECT_EQ(send.html, "<p>x</p>");
  EXPECT_EQ(send.text, std::nullopt);
  EXPECT_FALSE(send.append_signature);
  EXPECT_FALSE(send.dry_run);

  // Limits are clamped to 1 through 200, so 0 gives 1 and 1000 gives 200, while -5 and 2.5 do not
  // decode as unsigned integers and fall back to the default 20.
  auto limit_of = [](const char* json) {
    return std::get<ListMessagesArgs>(decode_tool_args("list_messages", args(json)).value()).limit;
  };
  EXPECT_EQ(limit_of(R"({"account":"a"})"), 20u);
  EXPECT_EQ(limit_of(R"({"account":"a","limit":" 50 "})"), 50u);
  EXPECT_EQ(limit_of(R"({"account":"a","limit":0})"), 1u);
  EXPECT_EQ(limit_of(R"({"account":"a","limit":1000})"), 200u);
  EXPECT_EQ(limit_of(R"({"account":"a","limit":-5})"), 20u);
  EXPECT_EQ(limit_of(R"({"account":"a","limit":2.5})"), 20u);

  auto list = std::get<ListMessagesArgs>(
      decode_tool_args("list_messages", args(R"({"account":"a","folder":" ","unread":true})"))
          .value());
  EXPECT_EQ(list.folder, "INBOX");
  EXPECT_FALSE(list.unread_only);

  auto read = std::get<ReadMessageArgs>(
      decode_tool_args("read_message", args(R"({"account":"a","uid":"12"})")).value());
  EXPECT_EQ(read.uid, 12u);
  EXPECT_EQ(read.max_chars, 20000u);

  auto mark = [](const char* json) {
    return std::get<MarkReadArgs>(decode_tool_args("mark_read", args(json)).value()).seen;
  };
  EXPECT_FALSE(mark(R"({"account":"a","uids":1,"seen":"No"})"));
  EXPECT_TRUE(mark(R"({"account":"a","uids":1})"));

  auto move = std::get<MoveMessageArgs>(
      decode_tool_args("move_message", args(R"({"account":"a","to":" Archive ","uids":"4,4,0",
          "dryRun":"yes"})"))
          .value());
  EXPECT_EQ(move.from, "INBOX");
  EXPECT_EQ(move.to, "Archive");
  EXPECT_EQ(move.uids, (std::vector<std::uint32_t>{4, 4, 0}));
  EXPECT_TRUE(move.dry_run);
}

TEST(McpToolArgs, ToolsThatChangeSomethingRefuseWhatTheyDoNotRecognise) {
  constexpr const char* kAccepted =
      " is not a recognised value; accepted values: true, false, \"true\", \"false\", "
      "\"yes\", \"no\", \"1\", \"0\"";
  struct Case {
    const char* tool;
    const char* args;
    std::string error;  // the whole message, or its beginning when it ends in "..."
  };
  // The row with only dryrun has no account either, yet the name error wins, because names are
  // checked before values are decoded. Null is refused instead of taking the default. Attachments
  // are all or nothing: one non-string element rejects the whole array, where text_list would just
  // drop it.
  const Case cases[] = {
      {"send_email", R"({"account":"a","to":"b@x","dryRun":1})", std::string("dryRun: 1") + kAccepted},
      {"send_email", R"({"account":"a","to":"b@x","dryRun":"on"})",
       std::string("dryRun: \"on\"") + kAccepted},
      {"send_email", R"({"account":"a","to":"b@x","dryRun":null})",
       std::string("dryRun: null") + kAccepted},
      {"send_email", R"({"account":"a","appendSignature":[true]})",
       std::string("appendSignature: [true]") + kAccepted},
      {"send_email", R"({"account":"a","to":"b@x","dry_run":true})",
       "unknown argument \"dry_run\" for send_email (did you mean dryRun?); known arguments: "
       "account, to, cc, bcc, subject, html, text, replyTo, attachments, appendSignature, dryRun"},
      {"send_email", R"({"dryrun":true})", "unknown argument \"dryrun\" for send_email (did you mean dryRun?)..."},
      {"send_email", R"({"account":"a","attachment":"/x"})",
       "unknown argument \"attachment\" for send_email (did you mean attachments?)..."},
      {"send_email", R"({"account":"a","attachments":{"path":"/x"}})",
       "attachments: {\"path\":\"/x\"} is not a path or an array of paths"},
      {"send_email", R"({"account":"a","attachments":["/x",5]})",
       "attachments: [\"/x\",5] is not a path or an array of paths"},
      {"move_to_trash", R"({"account":"a","uids":1,"dryRun":"y"})", std::string("dryRun: \"y\"") + kAccepted},
      {"move_to_trash", R"({"account":"a","uids":1,"dry-run":true})",
       "unknown argument \"dry-run\" for move_to_trash (did you mean dryRun?)..."},
      {"move_message", R"({"account":"a","to":"b","uids":1,"dryRun":0})", std::string("dryRun: 0") + kAccepted},
      {"move_message", R"({"account":"a","to":"b","uids":1,"folder":"x"})",
       "unknown argument \"folder\" for move_message (did you mean from?)..."},
      {"mark_read", R"({"account":"a","uids":1,"seen":0})", std::string("seen: 0") + kAccepted},
      {"mark_read", R"({"account":"a","uids":1,"unread":true})",
       "unknown argument \"unread\" for mark_read (did you mean uids?)..."},
  };
  for (const auto& c : cases) {
    std::string got = decode_error(c.tool, c.args);
    // Cuts the three dots off and compares only that prefix, so the list of known arguments need
    // not be repeated in every row. A shorter actual message still fails, as substr stops at its
    // end.
    if (c.error.ends_with("...")) {
      EXPECT_EQ(got.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3)) << c.args;
    } else {
      EXPECT_EQ(got, c.error) << c.args;
    }
  }
  // Tools that only read still ignore what they do not know.
  EXPECT_EQ(decode_error("list_messages", R"({"account":"a","unread":true,"unreadOnly":1})"), "(ok)");
  EXPECT_EQ(decode_error("read_message", R"({"account":"a","uid":1,"max_chars":5})"), "(ok)");
}

TEST(McpToolArgs, ToolResultWrapsPrettyJsonOrTheError) {
  // Keys come out sorted, a before b, although b is given first, and the text holds the value
  // pretty-printed with two-space indents inside a JSON string.
  EXPECT_EQ(render_compact(tool_result(Json{{"b", 1}, {"a", Json::array({true})}})),
            R"({"content":[{"text":"{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}","type":"text"}],"isError":false})");
  EXPECT_EQ(render_compact(tool_result(Err(std::string("imap: login: NO bad")))),
            R"({"content":[{"text":"imap: login: NO bad","type":"text"}],"isError":true})");
}

TEST(McpCatalogue, DescribesEveryDecodedArgument) {
  const Json& tools = tool_catalogue();
  std::vector<std::string> names;
  for (const Json& tool : tools) {
    names.push_back(tool["name"]);
    const Json& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], false);
    for (const Json& name : schema.value("required", Json::array())) {
      EXPECT_TRUE(schema["properties"].contains(name)) << tool["name"] << " " << name;
    }
    // Every tool with arguments must require at least an account.
    EXPECT_EQ(schema.contains("required"), tool["name"] != "list_accounts");
  }
  // Fixes the order as well as the set, because the checks below address tools by position: 1 is
  // send_email, 5 is move_to_trash and 6 is move_message.
  EXPECT_EQ(names, (std::vector<std::string>{"list_accounts", "send_email", "list_messages",
                                             "read_message", "list_folders", "move_to_trash",
                                             "move_message", "mark_read", "reply_email",
                                             "forward_email", "save_draft", "get_thread",
                                             "search_messages", "save_attachment",
                                             "read_attachment"}));
  // Tools that refuse unknown arguments know exactly the ones they describe.
  for (const Json& tool : tools) {
    auto strict = strict_tool_arguments(tool["name"].get<std::string>());
    if (strict.empty()) continue;
    std::vector<std::string> known(strict.begin(), strict.end()), described;
    for (const auto& [name, schema] : tool["inputSchema"]["properties"].items()) described.push_back(name);
    // Only known needs sorting, since the JSON object already yields its members in key order. The
    // lists must then match exactly, so a name missing from either side fails.
    std::sort(known.begin(), known.end());
    EXPECT_EQ(known, described) << tool["name"];
  }
  // Guards the loop above: if every strict list were empty, it would skip all tools and pass
  // without comparing anything.
  EXPECT_FALSE(strict_tool_arguments("send_email").empty());
  EXPECT_EQ(tools[0]["inputSchema"], Json::parse(
      R"({"type":"object","properties":{},"additionalProperties":false})"));
  EXPECT_EQ(tools[5]["inputSchema"]["required"], Json::parse(R"(["account","uids"])"));
  EXPECT_EQ(tools[6]["inputSchema"]["required"], Json::parse(R"(["account","uids","to"])"));
  EXPECT_EQ(tools[1]["inputSchema"]["properties"]["html"]["description"],
            "HTML body. Preferred \u2014 the signature is appended to this part.");
  EXPECT_EQ(tools[1]["inputSchema"]["properties"]["to"],
            Json::parse(R"({"type":"array","items":{"type":"string"},
                            "description":"Recipient addresses."})"));
}

}  // namespace
}  // namespace vb
