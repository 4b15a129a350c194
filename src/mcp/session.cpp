#include "mcp/session.h"

#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "common/text.h"
#include "mcp/line_buffer.h"
#include "mcp/tool_args.h"

namespace vb {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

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

// Lines go straight to the descriptor with write(2): nothing is buffered in
// the process, so a written line has already been handed on and there is
// no separate flush step that could fail.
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
// stays free for the calls and whatever the network layers have in flight.
class StdinReader {
 public:
  StdinReader(int fd, std::size_t max_line) : fd_(fd), buffer_(max_line) {}

  // The next line; std::nullopt at end of input; or an error message.
  Task<Result<std::optional<InputLine>, std::string>> next() {
    for (;;) {
      if (auto line = buffer_.next_line()) co_return std::optional<InputLine>(std::move(line));
      if (at_end_) co_return std::optional<InputLine>(buffer_.finish());
      int fd = fd_;
      ReadChunk chunk = co_await asio::co_spawn(
          thread_, [fd]() -> Task<ReadChunk> { co_return read_chunk(fd); }, asio::use_awaitable);
      if (chunk.error != 0) co_return Err(std::string("stdin: ") + std::strerror(chunk.error));
      if (chunk.bytes.empty()) at_end_ = true;
      buffer_.append(chunk.bytes);
    }
  }

 private:
  int fd_;
  LineBuffer buffer_;
  bool at_end_ = false;
  asio::thread_pool thread_{1};
};

// One tool call in flight.
struct Call {
  Call(ToolCallRequest& request, const asio::any_io_executor& executor)
      : id(request.id),
        key(render_compact(request.id)),
        progress_token(request.progress_token),
        revision(request.revision),
        strand(asio::make_strand(executor)) {}

  Json id;
  std::string key;  // the id's compact text, for cancellations
  std::optional<Json> progress_token;
  Revision revision;
  asio::strand<asio::any_io_executor> strand;  // the call runs here
  asio::cancellation_signal signal;            // emitted on the strand only
  std::unique_ptr<CallControl> control;
  // Guarded by the session's lock.
  bool finished = false;
  double last_progress = -1;
  std::optional<Clock::time_point> last_report;
};

// What the reader loop and the running calls share: the output and the
// calls in flight, under one lock, so that every line is written whole and
// nothing is written for a call once it has finished or been cancelled.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(int out_fd, const SessionOptions& options)
      : out_fd_(out_fd), progress_interval_(options.progress_interval) {}

  // Writes one line unless the output has failed or been closed.
  void write(std::string line) {
    std::lock_guard lock(mutex_);
    write_locked(std::move(line));
  }

  // Registers the call, lets the runner prepare it, and starts it on a
  // strand of its own with a cancellation slot the session can signal.
  void start(ToolCallRequest request, const ToolRunner& run_tool,
             const asio::any_io_executor& executor);

  // Stops every running call with this id; none of them is answered.
  void cancel(const Json& request_id) {
    std::vector<std::shared_ptr<Call>> hit;
    {
      std::lock_guard lock(mutex_);
      auto [first, last] = calls_.equal_range(render_compact(request_id));
      for (auto it = first; it != last; ++it) hit.push_back(it->second);
    }
    for (const auto& call : hit) stop(call);
  }

  // Called by the call's task with its tool result.
  void finish(Call& call, const Json& result) {
    std::lock_guard lock(mutex_);
    call.finished = true;
    auto [first, last] = calls_.equal_range(call.key);
    for (auto it = first; it != last; ++it) {
      if (it->second.get() == &call) {
        calls_.erase(it);
        break;
      }
    }
    if (!call.control->cancelled()) write_locked(tool_call_answer(call.id, result));
  }

  std::size_t running() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

  std::optional<std::string> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  // Cancels every call still running; nothing more is written.
  void close() {
    std::vector<std::shared_ptr<Call>> left;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      for (auto& [key, call] : calls_) left.push_back(call);
    }
    for (const auto& call : left) stop(call);
  }

 private:
  // Sends a progress notification unless the call is over, the report does
  // not advance, or the last one went out too recently.
  void progress(Call& call, const ProgressReport& report) {
    std::lock_guard lock(mutex_);
    if (call.finished || call.control->cancelled() || report.done <= call.last_progress) return;
    const auto now = Clock::now();
    const bool complete = report.total && report.done >= *report.total;
    if (call.last_report && now - *call.last_report < progress_interval_ && !complete) return;
    call.last_progress = report.done;
    call.last_report = now;
    write_locked(progress_notification(*call.progress_token, report, call.revision));
  }

  void write_locked(std::string line) {
    if (closed_ || failure_) return;
    if (auto failed = write_line(out_fd_, std::move(line))) failure_ = std::move(failed);
  }

  // The flag stops the call at its next safe point; the signal cuts short
  // the wait it is in, unless that wait is part of an uninterrupted step.
  static void stop(const std::shared_ptr<Call>& call) {
    call->control->cancel();
    asio::post(call->strand, [call] { call->signal.emit(asio::cancellation_type::terminal); });
  }

  std::mutex mutex_;
  int out_fd_;
  std::chrono::milliseconds progress_interval_;
  bool closed_ = false;
  std::optional<std::string> failure_;
  std::multimap<std::string, std::shared_ptr<Call>> calls_;
};

Task<void> run_call(std::shared_ptr<Session> session, std::shared_ptr<Call> call, Task<Json> work) {
  Json result;
  try {
    result = co_await std::move(work);
  } catch (const std::exception& e) {
    result = tool_result(Err(std::string("internal error: ") + e.what()));
  }
  session->finish(*call, result);
}

void Session::start(ToolCallRequest request, const ToolRunner& run_tool,
                    const asio::any_io_executor& executor) {
  auto call = std::make_shared<Call>(request, executor);
  if (call->progress_token) {
    std::weak_ptr<Session> weak = weak_from_this();
    Call* raw = call.get();  // the control is part of the call, so the call outlives it
    call->control = std::make_unique<CallControl>([weak, raw](const ProgressReport& report) {
      if (auto self = weak.lock()) self->progress(*raw, report);
    });
  } else {
    call->control = std::make_unique<CallControl>();
  }
  {
    std::lock_guard lock(mutex_);
    calls_.emplace(call->key, call);
  }
  Task<Json> work = run_tool(std::move(request), *call->control);
  auto token = asio::bind_cancellation_slot(call->signal.slot(), asio::detached);
  asio::co_spawn(call->strand, run_call(shared_from_this(), call, std::move(work)), token);
}

// Waits until `done()` holds, looking every few milliseconds; false when
// the deadline passed first.
Task<bool> wait_until(const std::function<bool()>& done, Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!done()) {
    if (Clock::now() >= deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

void handle(InputLine& line, std::size_t max_line, ProtocolState& state, Session& session,
            const ToolRunner& run_tool, const asio::any_io_executor& executor) {
  if (line.too_long) {
    session.write(parse_error_answer("line longer than " + std::to_string(max_line) + " bytes"));
    return;
  }
  if (!is_valid_utf8(line.text)) {
    session.write(parse_error_answer("the line is not valid UTF-8"));
    return;
  }
  LineAction action = handle_line(line.text, state);
  if (auto* text = std::get_if<std::string>(&action)) {
    session.write(std::move(*text));
  } else if (auto* call = std::get_if<ToolCallRequest>(&action)) {
    session.start(std::move(*call), run_tool, executor);
  } else if (auto* cancel = std::get_if<CancelRequest>(&action)) {
    session.cancel(cancel->request_id);
  }
}

}  // namespace

Task<Result<void, std::string>> serve_lines(int in_fd, int out_fd, ToolRunner run_tool,
                                            SessionOptions options) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto session = std::make_shared<Session>(out_fd, options);
  StdinReader reader(in_fd, options.max_line);
  ProtocolState state;
  Result<void, std::string> outcome;
  auto has_room = [&session, &options] { return session->running() < options.max_calls; };
  for (;;) {
    co_await wait_until(has_room, Clock::time_point::max());
    auto next = co_await reader.next();
    if (!next) {
      outcome = Err(std::move(next.error()));
      break;
    }
    if (!next.value()) break;
    handle(*next.value(), options.max_line, state, *session, run_tool, executor);
    if (auto failed = session->failure()) {
      outcome = Err(std::move(*failed));
      break;
    }
  }
  // At the end of input, calls still running get the grace period to be
  // answered; after a failure nobody would read their answers.
  const auto grace = outcome.ok() ? options.grace : std::chrono::milliseconds(0);
  co_await wait_until([&session] { return session->running() == 0; }, Clock::now() + grace);
  session->close();
  if (auto failed = session->failure(); failed && outcome.ok()) outcome = Err(std::move(*failed));
  co_return outcome;
}

}  // namespace vb
