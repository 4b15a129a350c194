/*
 * Maps one line of JSON-RPC text to the action the session must take. handle_line trims the line,
 * checks its nesting, parses it and passes objects to dispatch, which answers simple methods
 * itself and returns tool calls and cancellations for the session to carry out. initialize stores
 * the negotiated revision in the caller's ProtocolState, and later tools/list and tools/call
 * requests read it from there. The session comes back to tool_call_answer and
 * progress_notification for the lines a running call produces.
 */
#include "mcp/protocol.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>

#include "common/text.h"
#include "common/version.h"
#include "mcp/catalogue.h"

namespace vb {
namespace {

constexpr const char* kInstructions =
    "Read, organise and send e-mail through the Vornel desktop client's own accounts. Call "
    "list_accounts first to learn which identities exist; send_email always sends from one of "
    "them. Name an account by its e-mail address or by its numeric id from list_accounts. Use "
    "dryRun to preview a message without sending it, or a move without moving. move_to_trash "
    "only moves messages into the Trash folder; nothing here deletes mail permanently.";

// The answer's envelope is written around the rendered result rather than
// built as a value holding a copy of it (its keys are already in ascending
// order).
std::string success_answer(const Json& id, const Json& result) {
  std::string out = "{\"id\":";
  append_compact(id, out);
  out += ",\"jsonrpc\":\"2.0\",\"result\":";
  append_compact(result, out);
  out += '}';
  return out;
}

std::string error_answer(Json id, int code, std::string message) {
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = std::move(id);
  answer["error"] = Json{{"code", code}, {"message", std::move(message)}};
  return render_compact(answer);
}

// The reader's own description without its "[json.exception...] parse error
// at " preamble, e.g. "line 1, column 2: syntax error while parsing value".
std::string describe_parse_failure(const std::exception& e) {
  std::string_view what = e.what();
  constexpr std::string_view kMarker = "parse error at ";
  if (auto at = what.find(kMarker); at != std::string_view::npos) {
    what.remove_prefix(at + kMarker.size());
  } else if (auto close = what.find("] "); close != std::string_view::npos) {
    // Other messages have no position marker, so only the bracketed prefix is cut, together with
    // the "] " that ends it. A message with neither is kept whole.
    what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// The member `key` of an object, or null when absent or not an object.
Json member_or_null(const Json& value, const char* key) {
  // Returning null for a non-object lets callers chain lookups, such as params, _meta and
  // progressToken, without checking each level.
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? Json(nullptr) : *it;
}

Json initialize_result(const Json& params, ProtocolState& state) {
  // The revision is stored before the result is built, so the protocolVersion sent back is the one
  // that later requests on this state will use.
  state.revision = negotiate_revision(member_or_null(params, "protocolVersion"));
  Json result = Json::object();
  result["protocolVersion"] = std::string(revision_name(state.revision));
  result["capabilities"] = Json{{"tools", Json{{"listChanged", false}}}};
  result["serverInfo"] = Json{{"name", "vornel-bridge"}, {"version", std::string(kVersion)}};
  result["instructions"] = kInstructions;
  return result;
}

// A progress token is a string or a number; anything else is ignored.
std::optional<Json> progress_token(const Json& params) {
  Json token = member_or_null(member_or_null(params, "_meta"), "progressToken");
  if (token.is_string() || token.is_number()) return token;
  return std::nullopt;
}

ToolCallRequest tool_call_request(Json id, const Json& params, Revision revision) {
  Json name = member_or_null(params, "name");
  // A missing or non-string name becomes empty instead of failing here, so the request still
  // reaches the session with its id and can be answered.
  ToolCallRequest call{std::move(id), name.is_string() ? name.get<std::string>() : "",
                       Json::object(), progress_token(params), revision};
  if (params.is_object()) {
    // The value is passed on whatever its type; only an absent member leaves the empty object.
    if (auto it = params.find("arguments"); it != params.end()) call.arguments = *it;
  }
  return call;
}

std::string method_name(const Json& message) {
  Json method = member_or_null(message, "method");
  return method.is_string() ? method.get<std::string>() : "";
}

// Notifications are never answered; only a cancellation asks for anything.
LineAction notification(const Json& message) {
  if (method_name(message) != "notifications/cancelled") return NoAnswer{};
  Json request_id = member_or_null(member_or_null(message, "params"), "requestId");
  // Without a usable id there is no call to match, and a notification cannot be answered with an
  // error, so it is dropped.
  if (!request_id.is_string() && !request_id.is_number()) return NoAnswer{};
  return CancelRequest{std::move(request_id)};
}

LineAction dispatch(const Json& message, ProtocolState& state) {
  auto id_it = message.find("id");
  // The presence of "id" alone separates a request from a notification. An id of null still counts
  // as a request and is answered, while "ping" without an id gets no answer.
  if (id_it == message.end()) return notification(message);
  Json id = *id_it;
  std::string method = method_name(message);
  Json params = member_or_null(message, "params");

  if (method == "initialize") {
    return success_answer(std::move(id), initialize_result(params, state));
  }
  if (method == "ping") return success_answer(std::move(id), Json::object());
  if (method == "tools/list") {
    return success_answer(std::move(id), Json{{"tools", tool_catalogue(state.revision)}});
  }
  // The call is not run here. Its revision is copied into the request, so a later initialize does
  // not change how this call is answered.
  if (method == "tools/call") return tool_call_request(std::move(id), params, state.revision);
  if (method == "resources/list") {
    return success_answer(std::move(id), Json{{"resources", Json::array()}});
  }
  if (method == "prompts/list") {
    return success_answer(std::move(id), Json{{"prompts", Json::array()}});
  }
  return error_answer(std::move(id), -32601, "unknown method: " + method);
}

// A count without a fraction is written as an integer ("1024", not "1024.0").
Json count_json(double value) {
  constexpr double kExactLimit = 9007199254740992.0;  // 2^53
  // The range test must come before the cast, since converting a negative or too large double to
  // an unsigned integer is undefined. Up to 2^53 a double holds every whole number exactly. 0.5
  // fails the last test and stays a double, and NaN fails the first.
  if (value >= 0 && value <= kExactLimit && value == std::floor(value)) {
    return static_cast<std::uint64_t>(value);
  }
  return value;
}

}  // namespace

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // Stops at the first bracket beyond the limit: with a limit of 512 the result is 513 however
      // much deeper the text goes. Callers may therefore only compare the result with the limit.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string parse_error_answer(std::string_view cause) {
  // The id is null because a line that cannot be parsed yields no id to echo.
  return error_answer(nullptr, -32700, "parse error: " + std::string(cause));
}

std::string tool_call_answer(const Json& id, const Json& tool_result) {
  return success_answer(id, tool_result);
}

std::string progress_notification(const Json& token, const ProgressReport& report,
                                  Revision revision) {
  Json params{{"progressToken", token}, {"progress", count_json(report.done)}};
  // The total is left out when the operation does not know it, so a client can tell "unknown" from
  // zero.
  if (report.total) params["total"] = count_json(*report.total);
  if (!report.message.empty() && has_progress_message(revision)) params["message"] = report.message;
  Json message{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(params)}};
  return render_compact(message);
}

LineAction handle_line(std::string_view line, ProtocolState& state) {
  std::string_view text = trim(line);
  if (text.empty()) return NoAnswer{};
  // This scan uses a loop and no recursion, so it can run on text of any depth. It has to come
  // before the parse, because the limit protects the parsing as well as everything done with the
  // value later.
  if (json_nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth) {
    return parse_error_answer("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  Json message;
  try {
    message = Json::parse(text);
  } catch (const std::exception& e) {
    return parse_error_answer(describe_parse_failure(e));
  }
  // Arrays are tested before the general check below so that a client sending a batch learns the
  // actual reason. The answer covers the whole line and has a null id; no element is run.
  if (message.is_array()) {
    return error_answer(nullptr, -32600, "invalid request: batches are not supported");
  }
  if (!message.is_object()) {
    return error_answer(nullptr, -32600, "invalid request: a message is a JSON object");
  }
  try {
    return dispatch(message, state);
  } catch (const std::exception& e) {
    // Building an answer from parsed JSON does not throw; kept as a last
    // guard so that no line can end the session.
    return parse_error_answer(e.what());
  }
}

}  // namespace vb
