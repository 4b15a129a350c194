/*
 * Runs the session loop over real pipes with fake tools in place of the mail operations.
 * run_session feeds the input from one thread, collects the output on another and drives the loop
 * on the calling thread until it ends; a test then compares the parsed answers, the raw output or
 * the record of what the fakes did. Tool calls run as their own tasks, so a test relies on an
 * order only where a timer or a session rule fixes it. The last test calls serve_lines directly,
 * on descriptors that fail.
 */
#include "mcp/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace vb {
namespace {

namespace asio = boost::asio;

// What one session left behind. The drainer thread fills `out` and the fakes fill `calls` under a
// mutex, so read both only after run_session has returned.
struct Outcome {
  std::string out;
  std::string error;  // "" on success
  std::vector<std::string> calls;  // what the fake tools did, in order

  // The output lines, each parsed.
  std::vector<Json> messages() const {
    std::vector<Json> all;
    // Only text closed by a line feed counts, so an unfinished last line is left out. For
    // "{}\n{}\n" start goes 0, 3, 6, and the search from 6 ends the loop.
    for (std::size_t start = 0, lf; (lf = out.find('\n', start)) != std::string::npos;
         start = lf + 1) {
      all.push_back(Json::parse(out.substr(start, lf - start)));
    }
    return all;
  }
  // The ids of the answers, in the order they were written.
  std::vector<Json> answer_ids() const {
    std::vector<Json> ids;
    for (const Json& m : messages()) {
      // Notifications have no id and are skipped; a parse error is answered with a null id, which
      // is kept as a null entry.
      if (m.contains("id")) ids.push_back(m["id"]);
    }
    return ids;
  }
};

// Fake tools: "sleep" waits arguments.ms milliseconds (cut short by a
// cancellation), "progress" reports each of arguments.steps out of 3, any
// other name answers at once. Each records what it did.
Task<Json> fake_tool(ToolCallRequest call, const CallControl& control, Outcome& outcome,
                     std::mutex& mutex) {
  // The lock covers just the push and is never held across a co_await, so a waiting fake can't
  // hold up another.
  auto record = [&](std::string what) {
    std::lock_guard lock(mutex);
    outcome.calls.push_back(std::move(what));
  };
  if (call.name == "sleep") {
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::milliseconds(call.arguments.value("ms", 0)));
    // as_tuple returns a cancellation as an error code instead of throwing, so the code after the
    // wait still runs and can record "aborted".
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    record(std::string("sleep ") + render_compact(call.id) + (ec ? " aborted" : " done") +
           (control.cancelled() ? " cancelled" : ""));
  } else if (call.name == "progress") {
    // The reports follow each other without a suspension, so which of them get through doesn't
    // depend on how long a step takes.
    for (const Json& step : call.arguments["steps"]) control.report({step.get<double>(), 3, "step"});
  } else {
    record(call.name + " " + render_compact(call.arguments));
  }
  co_return Json{{"tool", call.name}};
}

// Runs the session with `input` on a pipe and collects what it writes.
Outcome run_session(const std::string& input, SessionOptions options = {}) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  // Writing needs its own thread: a pipe holds a limited amount, so a 300000-byte line written
  // here before io.run() would block with nobody reading. A write may take only part of the text,
  // hence the loop. Closing the write end afterwards is what gives the session its end of input.
  std::thread feeder([fd = in[1], input] {
    std::string_view rest = input;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
  Outcome outcome;
  std::thread drainer([fd = out[0], &outcome] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) outcome.out.append(buf, static_cast<size_t>(n));
  });
  std::mutex mutex;
  // The lambda just returns fake_tool's task. That task keeps references to outcome and mutex, so
  // both must outlive io.run().
  ToolRunner fake = [&outcome, &mutex](ToolCallRequest call, const CallControl& control) {
    return fake_tool(std::move(call), control, outcome, mutex);
  };
  asio::io_context io;
  auto done = asio::co_spawn(io, serve_lines(in[0], out[1], fake, options), asio::use_future);
  // Returns once the session has ended and no work is left, so done.get() doesn't wait.
  io.run();
  auto result = done.get();
  if (!result) outcome.error = result.error();
  ::close(out[1]);
  // The joins come after closing out[1], because the drainer reads until the last write end is
  // closed and would otherwise never finish. in[0] stays open until the feeder has ended, so its
  // writes still have a reader.
  feeder.join();
  drainer.join();
  ::close(in[0]);
  ::close(out[0]);
  return outcome;
}

// id, arguments and meta are inserted as raw JSON: "7" makes the number 7, while "\"7\"" makes a
// string id.
std::string call(const std::string& id, const std::string& name, const std::string& arguments,
                 const std::string& meta = "") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + arguments + (meta.empty() ? "" : ",\"_meta\":" + meta) + "}}\n";
}

TEST(McpSession, AnswersEachRequestOnItsOwnLineAndEndsAtEndOfInput) {
  // The blank lines and the notification get no answer, which leaves four: two pings, the parse
  // error and the call.
  Outcome o = run_session(
      "\r\n  \n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"id\":1,\"method\":\"ping\"}\r\n"
      "nonsense\n"
      "{\"id\":\"c\",\"method\":\"tools/call\",\"params\":{\"name\":\"list_folders\","
      "\"arguments\":{\"account\":\"x\"}}}\n"
      "{\"id\":2,\"method\":\"ping\"}");  // last line without a line feed
  EXPECT_EQ(o.error, "");
  auto messages = o.messages();
  ASSERT_EQ(messages.size(), 4u) << o.out;
  EXPECT_EQ(render_compact(messages[0]), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(render_compact(messages[1]),
            "{\"error\":{\"code\":-32700,\"message\":\"parse error: line 1, column 2: syntax error "
            "while parsing value - invalid literal; last read: 'no'\"},\"id\":null,"
            "\"jsonrpc\":\"2.0\"}");
  // The call runs apart from the reader, so its answer may come after the
  // ping that followed it.
  for (std::size_t i = 2; i < 4; ++i) {
    const std::string line = render_compact(messages[i]);
    EXPECT_TRUE(line == R"({"id":"c","jsonrpc":"2.0","result":{"tool":"list_folders"}})" ||
                line == R"({"id":2,"jsonrpc":"2.0","result":{}})")
        << line;
  }
  // The loop above accepts either line in either place; this rules out the same answer twice.
  EXPECT_NE(messages[2]["id"], messages[3]["id"]);
  EXPECT_EQ(o.calls, std::vector<std::string>{"list_folders {\"account\":\"x\"}"});
}

TEST(McpSession, CallsRunAtOnceAndAreAnsweredAsTheyFinish) {
  Outcome o = run_session(call("\"slow\"", "sleep", R"({"ms":300})") +
                          "{\"id\":1,\"method\":\"ping\"}\n" +
                          call("\"fast\"", "list_accounts", "{}"));
  EXPECT_EQ(o.error, "");
  auto ids = o.answer_ids();
  ASSERT_EQ(ids.size(), 3u) << o.out;
  // Only the 300 ms sleeper has a fixed place; the ping and the fast call may come in either order
  // before it.
  EXPECT_EQ(ids.back(), "slow");
  EXPECT_EQ(o.calls.back(), "sleep \"slow\" done");
}

TEST(McpSession, ACancelledCallStopsAndIsNeverAnswered) {
  Outcome o = run_session(
      call("7", "sleep", R"({"ms":60000})") + call("\"7\"", "sleep", R"({"ms":10})") +
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})" "\n"
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})" "\n"
      "{\"id\":8,\"method\":\"ping\"}\n");
  EXPECT_EQ(o.error, "");
  // The string id "7" is another request and is answered.
  std::vector<Json> ids = o.answer_ids();
  // Answer order isn't fixed, so the ids are sorted by their JSON text: the string "7" starts with
  // a quote, which sorts before the digit 8.
  std::sort(ids.begin(), ids.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
  EXPECT_EQ(ids, (std::vector<Json>{"7", 8}));
  EXPECT_TRUE(std::find(o.calls.begin(), o.calls.end(), "sleep 7 aborted cancelled") != o.calls.end())
      << testing::PrintToString(o.calls);
}

TEST(McpSession, EndOfInputGivesRunningCallsAGracePeriod) {
  SessionOptions options;
  options.grace = std::chrono::milliseconds(1000);
  // Call 1 needs 20 ms and fits in the 1000 ms grace; call 2 would need 60000 ms, so it is cut off
  // and gets no answer.
  Outcome o = run_session(call("1", "sleep", R"({"ms":20})") + call("2", "sleep", R"({"ms":60000})"),
                          options);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.answer_ids(), std::vector<Json>{1});
  std::sort(o.calls.begin(), o.calls.end());
  EXPECT_EQ(o.calls, (std::vector<std::string>{"sleep 1 done", "sleep 2 aborted cancelled"}));
}

TEST(McpSession, ProgressComesBeforeTheAnswerOnlyWhenAskedAndOnlyForward) {
  SessionOptions options;
  // A zero interval takes rate limiting out, so only the forward rule drops steps: after 1, the
  // second 1 and 0.5 don't advance, which leaves 1, 2 and 3.
  options.progress_interval = std::chrono::milliseconds(0);
  Outcome o = run_session(call("1", "progress", R"({"steps":[1,1,0.5,2,3]})", R"({"progressToken":"t"})") +
                              call("2", "progress", R"({"steps":[1,2,3]})"),
                          options);
  EXPECT_EQ(o.error, "");
  std::vector<std::string> first, second;
  for (const Json& m : o.messages()) {
    // Every notification lands in `first`, so one caused by call 2, which has no token, would fail
    // the comparison too.
    if (m.contains("method")) first.push_back(render_compact(m["params"]));
    if (m.value("id", Json()) == 1) first.push_back("answer");
    if (m.value("id", Json()) == 2) second.push_back("answer");
  }
  EXPECT_EQ(first, (std::vector<std::string>{
                       R"({"message":"step","progress":1,"progressToken":"t","total":3})",
                       R"({"message":"step","progress":2,"progressToken":"t","total":3})",
                       R"({"message":"step","progress":3,"progressToken":"t","total":3})",
                       "answer"}));
  EXPECT_EQ(second, std::vector<std::string>{"answer"});
}

TEST(McpSession, OverlongLineGetsParseErrorAndTheSessionGoesOn) {
  std::string huge = "{\"id\":1,\"method\":\"ping\",\"pad\":\"" + std::string(300000, 'x') + "\"}";
  SessionOptions options;
  options.max_line = 100000;
  Outcome o = run_session(huge + "\n{\"id\":2,\"method\":\"ping\"}\n", options);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out,
            "{\"error\":{\"code\":-32700,\"message\":\"parse error: line longer than 100000 "
            "bytes\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}
TEST(McpSession, InvalidUtf8GetsParseErrorAndTheSessionGoesOn) {
  // The byte ff never occurs in UTF-8, and c3 needs a continuation byte but is followed by a
  // quote. The ids 2 and 3 are not echoed; both answers carry null.
  Outcome o = run_session("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"x\":\"\xff\"}\n"
                          "{\"id\":3,\"x\":\"\xc3\"}\n{\"id\":4,\"method\":\"ping\"}\n");
  EXPECT_EQ(o.error, "");
  const std::string bad_line =
      "{\"error\":{\"code\":-32700,\"message\":\"parse error: the line is not valid UTF-8\"},"
      "\"id\":null,\"jsonrpc\":\"2.0\"}\n";
  EXPECT_EQ(o.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n" + bad_line + bad_line +
                       "{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(McpSession, ReadAndWriteFailuresEndTheSession) {
  // By default a write to a pipe without a reader kills the process; with the signal ignored the
  // write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io;
  ToolRunner none = [](ToolCallRequest, const CallControl&) -> Task<Json> { co_return Json(); };

  // Reading a directory fails with EISDIR.
  int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  int sink = ::open("/dev/null", O_WRONLY);
  auto read_failed = boost::asio::co_spawn(io, serve_lines(dir, sink, none), boost::asio::use_future);

  // Writing to a pipe whose reader is gone fails with EPIPE.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);
  std::string request = "{\"id\":1,\"method\":\"ping\"}\n";
  // The request is short enough for the pipe to hold, so it can be written before the session
  // starts reading.
  ASSERT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ::close(in[1]);
  auto write_failed =
      boost::asio::co_spawn(io, serve_lines(in[0], out[1], none), boost::asio::use_future);

  io.run();
  EXPECT_EQ(read_failed.get().error(), "stdin: Is a directory");
  EXPECT_EQ(write_failed.get().error(), "stdout: Broken pipe");
  for (int fd : {dir, sink, in[0], out[1]}) ::close(fd);
}

}  // namespace
}  // namespace vb
