#include "mcp/session.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "common/text.h"
#include "mcp/line_buffer.h"
#include "mcp/protocol.h"

namespace vb {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

struct ReadChunk {
  std::string bytes;  // empty at end of input
  int error = 0;
};

ReadChunk read_chunk(int fd) {
  ReadChunk chunk;
  chunk.bytes.resize(kReadChunk);
  for (;;) {
    ssize_t n = ::read(fd, chunk.bytes.data(), chunk.bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      chunk.error = errno;
      n = 0;
    }
    chunk.bytes.resize(static_cast<std::size_t>(n));
    return chunk;
  }
}

// Answers go straight to the descriptor with write(2): nothing is buffered
// in the process, so a written answer has already been handed on and there
// is no separate flush step that could fail.
std::optional<std::string> write_line(int fd, std::string line) {
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("stdout: ") + std::strerror(errno);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Reads block, so they run on a thread of their own: the session's executor
// stays free for whatever the network layers have in flight meanwhile.
class StdinReader {
 public:
  StdinReader(int fd, std::size_t max_line) : fd_(fd), buffer_(max_line) {}

  // The next line; std::nullopt at end of input; or an error message.
  Task<Result<std::optional<InputLine>, std::string>> next() {
    for (;;) {
      if (auto line = buffer_.next_line()) co_return std::optional<InputLine>(std::move(line));
      if (at_end_) co_return std::optional<InputLine>(buffer_.finish());
      int fd = fd_;
      ReadChunk chunk = co_await boost::asio::co_spawn(
          thread_, [fd]() -> Task<ReadChunk> { co_return read_chunk(fd); },
          boost::asio::use_awaitable);
      if (chunk.error != 0) co_return Err(std::string("stdin: ") + std::strerror(chunk.error));
      if (chunk.bytes.empty()) at_end_ = true;
      buffer_.append(chunk.bytes);
    }
  }

 private:
  int fd_;
  LineBuffer buffer_;
  bool at_end_ = false;
  boost::asio::thread_pool thread_{1};
};

}  // namespace

Task<Result<void, std::string>> serve_lines(int in_fd, int out_fd, ToolRunner run_tool,
                                            std::size_t max_line) {
  StdinReader reader(in_fd, max_line);
  ProtocolState state;
  for (;;) {
    auto next = co_await reader.next();
    if (!next) co_return Err(std::move(next.error()));
    if (!next.value()) co_return Result<void, std::string>();
    InputLine& line = *next.value();

    std::optional<std::string> answer;
    if (line.too_long) {
      answer = parse_error_answer("line longer than " + std::to_string(max_line) + " bytes");
    } else if (!is_valid_utf8(line.text)) {
      answer = parse_error_answer("the line is not valid UTF-8");
    } else {
      LineAction action = handle_line(line.text, state);
      if (auto* text = std::get_if<std::string>(&action)) {
        answer = std::move(*text);
      } else if (auto* call = std::get_if<ToolCallRequest>(&action)) {
        CallControl control;
        Json id = call->id;
        Json result = co_await run_tool(std::move(*call), control);
        answer = tool_call_answer(id, result);
      }
    }
    if (answer) {
      if (auto failure = write_line(out_fd, std::move(*answer))) co_return Err(std::move(*failure));
    }
  }
}

}  // namespace vb
