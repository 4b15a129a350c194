/*
 * Takes one command line from its arguments to an exit status. run_main drives the run coroutine,
 * which checks and parses the arguments, answers help and version early, then finds the home,
 * opens the store and hands a BridgeContext to run_command. The text or error comes back as a
 * value, and run_main writes it after stopping the runtime.
 */
#include "bridge/app.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "bridge/commands.h"
#include "bridge/home.h"
#include "common/runtime.h"
#include "common/text.h"
#include "net/limits.h"
#include "platform/platform.h"

namespace vb {
namespace {

// What one run prints on standard output (nothing for `mcp`), or its error.
using RunOutcome = Result<std::optional<std::string>, std::string>;

Result<void, std::string> check_arguments(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (!is_valid_utf8(arg)) {
      return Err("argument " + quoted_form(arg) + " is not valid UTF-8");
    }
  }
  return {};
}

Task<RunOutcome> run(std::vector<std::string> args) {
  if (auto checked = check_arguments(args); !checked) co_return Err(checked.error());
  auto parsed = parse_command_line(args);
  if (!parsed) co_return Err(parsed.error());
  const CommandLine& cl = parsed.value();
  // Answered before the timeout and the home are looked at, so neither can make these fail.
  // Version wins when both are given.
  if (cl.present("version")) co_return std::optional<std::string>(version_line() + "\n");
  if (cl.present("help") || cl.command.empty()) {
    co_return std::optional<std::string>(help_text() + "\n");
  }

  auto timeout = net::parse_timeout_setting(env_var(net::kTimeoutVariable));
  if (!timeout) co_return Err(timeout.error());

  auto home = find_home(discovery_inputs(cl));
  if (!home) co_return Err(home.error());
  auto store = open_store(home->database);
  if (!store) co_return Err(store.error());
  BridgeContext context{home->home, home->database, home->resolved_via, std::move(store).value()};
  auto cap = cl.number("max-recipients");
  if (!cap) co_return Err(cap.error());
  // The default covers only an absent option; a malformed number has already returned as an error.
  context.max_recipients = cap->value_or(25);
  context.timeout = *timeout;

  auto result = co_await run_command(context, cl);
  if (!result) co_return Err(result.error());
  if (!result.value()) co_return std::optional<std::string>{};
  const Json& json = *result.value();
  co_return std::optional<std::string>(
      (cl.present("compact") ? render_compact(json) : render_pretty(json)) + "\n");
}

bool write_all(std::FILE* stream, const std::string& text) {
  // The flush belongs to the check: fwrite may only fill the buffer, and a full disk then shows up
  // in fflush.
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

int fail(const std::string& message) {
  // Messages carry outside text (server replies, paths): never let it reach
  // the terminal as control sequences.
  write_all(stderr, "vornel-bridge: " + escape_for_terminal(message) + "\n");
  // A failed write to stderr is ignored, since there is nowhere left to report it.
  return 1;
}

}  // namespace

int run_main(const std::vector<std::string>& args) {
  keep_freed_memory();
  prepare_standard_streams();
  RunOutcome outcome = Err(std::string("internal error"));
  try {
    outcome = run_sync(run(args));
  } catch (const std::exception& e) {
    outcome = Err(std::string("internal error: ") + e.what());
  }
  // Also reached after a std::exception, which the handler has turned into an ordinary error
  // outcome.
  stop_runtime();
  if (!outcome) return fail(outcome.error());
  if (outcome.value() && !write_all(stdout, *outcome.value())) {
    return fail(std::string("stdout: ") + std::strerror(errno));
  }
  return 0;
}

}  // namespace vb
