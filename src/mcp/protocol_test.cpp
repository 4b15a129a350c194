/*
 * Feeds raw JSON-RPC lines to handle_line and compares the result byte for byte, so key order,
 * number format and error wording are all part of what is checked. The outcome helpers flatten the
 * returned action into one string, which lets answers, tool calls, cancellations and silence be
 * compared in the same way. Most tests use the overload with a fresh ProtocolState for each line.
 * The revision test keeps one state across lines instead, because initialize changes what later
 * lines return. The builders for tool results and progress notifications are called directly.
 */
#include "mcp/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "common/version.h"
#include "mcp/catalogue.h"

namespace vb {
namespace {

// The answer line for a raw line, "" when there is none, or "CALL" plus the
// tool request for tools/call.
std::string outcome(std::string_view line, ProtocolState& state) {
  // The action points into nothing but itself here, so it is kept in a local while the get_if
  // pointers below are in use.
  LineAction action = handle_line(line, state);
  if (auto* text = std::get_if<std::string>(&action)) return *text;
  if (auto* call = std::get_if<ToolCallRequest>(&action)) {
    // Ids are rendered as JSON, so a string id keeps its quotes and 7 can be told from "7".
    std::string out = "CALL id=" + render_compact(call->id) + " name=" + call->name +
                      " args=" + render_compact(call->arguments) + " rev=" +
                      std::string(revision_name(call->revision));
    // The suffix appears only when a token was accepted. A token of the wrong type, such as {},
    // therefore shows up as a line without " progress=".
    if (call->progress_token) out += " progress=" + render_compact(*call->progress_token);
    return out;
  }
  if (auto* cancel = std::get_if<CancelRequest>(&action)) {
    return "CANCEL " + render_compact(cancel->request_id);
  }
  // Reached when the action holds none of the three alternatives above, which is how a blank line
  // or a notification ends up as "".
  return "";
}

// The outcome of a line in a session that has not negotiated anything.
std::string outcome(std::string_view line) {
  // A new state per line keeps rows independent: an initialize in one row cannot change the
  // revision that a later tools/call row reports.
  ProtocolState fresh;
  return outcome(line, fresh);
}

// Must equal the server's own text byte for byte. It is pasted into a JSON string without
// escaping, so it must not contain quotes, backslashes or line breaks.
constexpr const char* kInstructions =
    "Read, organise and send e-mail through the Vornel desktop client's own accounts. Call "
    "list_accounts first to learn which identities exist; send_email always sends from one of "
    "them. Name an account by its e-mail address or by its numeric id from list_accounts. Use "
    "dryRun to preview a message without sending it, or a move without moving. move_to_trash "
    "only moves messages into the Trash folder; nothing here deletes mail permanently.";

// The id is inserted as JSON text, so a string id would have to bring its own quotes. Keys are
// written in alphabetical order because that is the order in which the answers are rendered.
std::string initialize_answer(const std::string& id, const std::string& version) {
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":")" +
         kInstructions + R"(","protocolVersion":")" + version +
         R"(","serverInfo":{"name":"vornel-bridge","version":")" + std::string(kVersion) + R"("}}})";
}

// Each row runs in its own session, so rows can be added or moved freely. Key order in the input
// does not matter: the id {"b":[1,2],"a":true} comes back with "a" first.
TEST(McpProtocol, AnswersRawLinesByteForByte) {
  struct Case {
    const char* line;
    // A std::string rather than a literal, because the initialize rows build their answer at run
    // time.
    std::string answer;
  };
  // In the tools/call rows, a missing name or one that is not a string becomes empty, and missing
  // arguments become {}. An explicit null for arguments is passed on as null.
  const Case cases[] = {
      // No answer: blank lines, notifications, non-object values.
      {"", ""},
      {"   \t ", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_accounts"}})", ""},
      {R"({"method":"notifications/cancelled","params":{"reason":"no id"}})", ""},
      {R"({"method":"notifications/cancelled","params":{"requestId":[1]}})", ""},
      // Cancellations name the request by its id.
      {R"({"method":"notifications/cancelled","params":{"requestId":7,"reason":"x"}})",
       "CANCEL 7"},
      {R"({"method":"notifications/cancelled","params":{"requestId":"r-1"}})", "CANCEL \"r-1\""},
      // A batch, or any value that is not an object, is an invalid request.
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"invalid request: batches are not supported"},"id":null,"jsonrpc":"2.0"})"},
      {"[]",
       R"({"error":{"code":-32600,"message":"invalid request: batches are not supported"},"id":null,"jsonrpc":"2.0"})"},
      {"42",
       R"({"error":{"code":-32600,"message":"invalid request: a message is a JSON object"},"id":null,"jsonrpc":"2.0"})"},
      {"null",
       R"({"error":{"code":-32600,"message":"invalid request: a message is a JSON object"},"id":null,"jsonrpc":"2.0"})"},
      // Ids are echoed whatever their type.
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a1","method":"ping"})", R"({"id":"a1","jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"b":[1,2],"a":true},"method":"ping"})",
       R"({"id":{"a":true,"b":[1,2]},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-7,"method":"ping"})", R"({"id":-7,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":2.5,"method":"ping"})", R"({"id":2.5,"jsonrpc":"2.0","result":{}})"},
      // An id beyond 64 bits is read as a floating-point number and echoed so.
      {R"({"id":123456789012345678901234567890,"method":"ping"})",
       R"({"id":1.2345678901234568e+29,"jsonrpc":"2.0","result":{}})"},
      // jsonrpc is not checked; CRLF and surrounding white space are ignored.
      {"{\"id\":3,\"method\":\"ping\"}\r", R"({"id":3,"jsonrpc":"2.0","result":{}})"},
      {"  {\"jsonrpc\":\"1.0\",\"id\":3,\"method\":\"ping\"}  ",
       R"({"id":3,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":4,"method":"resources/list"})",
       R"({"id":4,"jsonrpc":"2.0","result":{"resources":[]}})"},
      {R"({"id":5,"method":"prompts/list","params":null})",
       R"({"id":5,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      // Unknown, misspelt, missing and non-string methods.
      {R"({"id":6,"method":"tools/lists"})",
       R"({"error":{"code":-32601,"message":"unknown method: tools/lists"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"unknown method: Ping"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":7})",
       R"({"error":{"code":-32601,"message":"unknown method: "},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":8,"method":["ping"]})",
       R"({"error":{"code":-32601,"message":"unknown method: "},"id":8,"jsonrpc":"2.0"})"},
      // initialize answers with a supported revision the client asks for,
      // else with the newest.
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       initialize_answer("1", "2024-11-05")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
       initialize_answer("1", "2025-03-26")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
       initialize_answer("1", "2025-06-18")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
       initialize_answer("1", "2025-11-25")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-10-07"}})",
       initialize_answer("1", "2025-11-25")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
       initialize_answer("1", "2025-11-25")},
      {R"({"id":1,"method":"initialize"})", initialize_answer("1", "2025-11-25")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":20241105}})",
       initialize_answer("1", "2025-11-25")},
      {R"({"id":1,"method":"initialize","params":"x"})", initialize_answer("1", "2025-11-25")},
      // tools/call hands over name and arguments with their defaults, and a
      // string or numeric progress token.
      {R"({"id":9,"method":"tools/call","params":{"name":"list_folders","arguments":{"account":"a"}}})",
       R"(CALL id=9 name=list_folders args={"account":"a"} rev=2025-11-25)"},
      {R"({"id":9,"method":"tools/call"})", "CALL id=9 name= args={} rev=2025-11-25"},
      {R"({"id":9,"method":"tools/call","params":[1]})", "CALL id=9 name= args={} rev=2025-11-25"},
      {R"({"id":9,"method":"tools/call","params":{"name":5,"arguments":null}})",
       "CALL id=9 name= args=null rev=2025-11-25"},
      {R"({"id":9,"method":"tools/call","params":{"name":"x","_meta":{"progressToken":3}}})",
       "CALL id=9 name=x args={} rev=2025-11-25 progress=3"},
      {R"({"id":9,"method":"tools/call","params":{"name":"x","_meta":{"progressToken":"p"}}})",
       R"(CALL id=9 name=x args={} rev=2025-11-25 progress="p")"},
      {R"({"id":9,"method":"tools/call","params":{"name":"x","_meta":{"progressToken":{}}}})",
       "CALL id=9 name=x args={} rev=2025-11-25"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed line tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.line), c.answer) << c.line;
}

// The id is null even where the text held a readable one, as in {"id":1} x, since nothing is taken
// from a line that fails to parse.
TEST(McpProtocol, MalformedJsonGetsParseErrorWithNullId) {
  // Among these are a lone surrogate escape, a number too large for a double and a single NUL
  // byte. The elements are std::string because a C string would end at the NUL and turn that line
  // into a blank one, which gets no answer.
  const std::string lines[] = {"hello", "{\"id\":1,", "{\"id\":1} x", "{'id':1}",
                               "{\"id\":\"\\ud800\",\"method\":\"ping\"}", "{\"id\":1e999}",
                               std::string(1, '\0'), "]"};
  for (const auto& line : lines) {
    std::string answer = outcome(line);
    // Only the fixed start and end are compared, as the text between them differs for each kind of
    // syntax error.
    EXPECT_TRUE(answer.starts_with(R"({"error":{"code":-32700,"message":"parse error: )"))
        << line << " -> " << answer;
    EXPECT_TRUE(answer.ends_with(R"("},"id":null,"jsonrpc":"2.0"})")) << answer;
  }
  // One message is pinned in full, including the parser's own wording, so a JSON library that
  // words its errors differently would fail here.
  EXPECT_EQ(outcome("hello"),
            R"({"error":{"code":-32700,"message":"parse error: line 1, column 1: syntax error while parsing value - invalid literal; last read: 'h'"},"id":null,"jsonrpc":"2.0"})");
}

// Input this deep could exhaust the stack if each level cost a nested call, so the depth has to be
// judged before any recursive work.
TEST(McpProtocol, DeepNestingIsRefusedWithoutRecursing) {
  // The brackets are never closed, yet the expected error is about depth and not syntax: the limit
  // is reported before the missing ends matter.
  std::string deep(1'000'000, '[');
  EXPECT_EQ(outcome(deep),
            R"({"error":{"code":-32700,"message":"parse error: nesting deeper than 512 levels"},"id":null,"jsonrpc":"2.0"})");
  // Objects count towards the depth just as arrays do. Each round adds one level, giving 100000 in
  // all.
  std::string object_deep;
  for (int i = 0; i < 100000; ++i) object_deep += "{\"a\":";
  EXPECT_TRUE(outcome(object_deep).find("nesting deeper") != std::string::npos);

  // Brackets inside strings do not count; 512 levels are still accepted.
  std::string in_string = R"({"id":1,"method":"ping","x":")" + std::string(2000, '[') +
                          R"(\"]"})";
  // The string holds 2000 brackets, then an escaped quote and a closing bracket. Taking the
  // escaped quote for the end of the string would make that last bracket count.
  EXPECT_EQ(outcome(in_string), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  // The enclosing object is one level and the arrays add 511, which makes exactly the 512 that are
  // allowed.
  std::string at_limit = R"({"id":)" + std::string(511, '[') + std::string(511, ']') +
                         R"(,"method":"ping"})";
  EXPECT_EQ(outcome(at_limit), R"({"id":)" + std::string(511, '[') + std::string(511, ']') +
                                   R"(,"jsonrpc":"2.0","result":{}})");
}

// All lines here go through the same state, so their order matters: each tools/list is answered
// for the revision agreed last.
TEST(McpProtocol, TheNegotiatedRevisionShapesLaterAnswers) {
  ProtocolState state;
  // Captures the state by reference, so every call sees the latest negotiation. The answer is
  // parsed and compared as a value, leaving the exact bytes to the other tests.
  auto tools = [&state] {
    return Json::parse(outcome(R"({"id":1,"method":"tools/list"})", state))["result"]["tools"];
  };
  // Before any initialize the session behaves as if the newest revision had been agreed.
  EXPECT_EQ(tools(), tool_catalogue(Revision::V2025_11_25));
  // The answer is ignored; the line is sent for its effect on the state.
  outcome(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})", state);
  EXPECT_EQ(tools(), tool_catalogue(Revision::V2024_11_05));
  EXPECT_EQ(outcome(R"({"id":2,"method":"tools/call","params":{"name":"x"}})", state),
            "CALL id=2 name=x args={} rev=2024-11-05");
  // A second initialize replaces the revision agreed by the first, in this case moving from
  // 2024-11-05 up to 2025-06-18.
  outcome(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", state);
  EXPECT_EQ(tools(), tool_catalogue(Revision::V2025_06_18));
  EXPECT_EQ(tool_call_answer("x", Json::object()), R"({"id":"x","jsonrpc":"2.0","result":{}})");
  // The quotes, line break and non-ASCII letter make escaping matter in the comparison below.
  const Json result{{"content", {{{"text", "a \"b\"\n\u00e9"}, {"type", "text"}}}},
                    {"isError", false}};
  // However tool_call_answer assembles its line, the bytes must equal those of the whole envelope
  // rendered at once, with the keys in the order id, jsonrpc, result.
  EXPECT_EQ(tool_call_answer(7, result),
            render_compact(Json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", result}}));
}

TEST(McpProtocol, ProgressNotificationsFollowTheRevision) {
  // Holds the amount done, the total and the message. The amount can be fractional, as 2.5 below
  // shows, but whole values must be printed as 1024 and not 1024.0.
  ProgressReport report{1024, 4096, "bytes received"};
  EXPECT_EQ(progress_notification("t", report, Revision::V2025_03_26),
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"bytes received","progress":1024,"progressToken":"t","total":4096}})");
  // The same report loses its message under the oldest revision, while the total stays.
  EXPECT_EQ(progress_notification(7, report, Revision::V2024_11_05),
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1024,"progressToken":7,"total":4096}})");
  // This revision allows a message, but an empty one is left out, and so is a total that is not
  // set.
  EXPECT_EQ(progress_notification(7, ProgressReport{2.5, std::nullopt, ""}, Revision::V2025_11_25),
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":2.5,"progressToken":7}})");
}

}  // namespace
}  // namespace vb
