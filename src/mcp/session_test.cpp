#include "mcp/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace vb {
namespace {

struct Outcome {
  std::string out;
  std::string error;  // "" on success
  std::vector<std::string> calls;
};

// Runs the session with `input` on a pipe and collects what it writes; tool
// calls are answered by a fake that records them.
Outcome run_session(const std::string& input, std::size_t max_line = kMaxLineBytes) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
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
  ToolRunner fake = [&outcome](ToolCallRequest call, const CallControl&) -> Task<Json> {
    outcome.calls.push_back(call.name + " " + render_compact(call.arguments));
    co_return Json{{"tool", call.name}};
  };
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, serve_lines(in[0], out[1], fake, max_line),
                                    boost::asio::use_future);
  io.run();
  auto result = done.get();
  if (!result) outcome.error = result.error();
  ::close(out[1]);
  feeder.join();
  drainer.join();
  ::close(in[0]);
  ::close(out[0]);
  return outcome;
}

TEST(McpSession, AnswersEachRequestOnItsOwnLineAndEndsAtEndOfInput) {
  Outcome o = run_session(
      "\r\n  \n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"id\":1,\"method\":\"ping\"}\r\n"
      "nonsense\n"
      "{\"id\":\"c\",\"method\":\"tools/call\",\"params\":{\"name\":\"list_folders\","
      "\"arguments\":{\"account\":\"x\"}}}\n"
      "{\"id\":2,\"method\":\"ping\"}");  // last line without a line feed
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"parse error: line 1, column 2: syntax error "
            "while parsing value - invalid literal; last read: 'no'\"},\"id\":null,"
            "\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":\"c\",\"jsonrpc\":\"2.0\",\"result\":{\"tool\":\"list_folders\"}}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(o.calls, std::vector<std::string>{"list_folders {\"account\":\"x\"}"});
}

TEST(McpSession, OverlongLineGetsParseErrorAndTheSessionGoesOn) {
  std::string huge = "{\"id\":1,\"method\":\"ping\",\"pad\":\"" + std::string(300000, 'x') + "\"}";
  Outcome o = run_session(huge + "\n{\"id\":2,\"method\":\"ping\"}\n", 100000);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out,
            "{\"error\":{\"code\":-32700,\"message\":\"parse error: line longer than 100000 "
            "bytes\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(McpSession, InvalidUtf8GetsParseErrorAndTheSessionGoesOn) {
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
