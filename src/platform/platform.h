// The operating system seam of the front end: process arguments, the
// environment, the running executable's path and the standard streams.
// The body is picked by the build (platform_posix.cpp, platform_win.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace vb {

// The arguments after the program's own path, as UTF-8 where the platform
// gives text (on POSIX they are passed through as bytes).
std::vector<std::string> process_arguments(int argc, char** argv);

// An environment variable's value, or nothing when unset.
std::optional<std::string> env_var(const char* name);

// The running executable's full path, when the platform can tell.
std::optional<std::filesystem::path> executable_path();

// Puts the standard streams in the mode the program writes them in (binary,
// so no byte of a result or a protocol line is translated).
void prepare_standard_streams();

// Reserves standard output for a line protocol: the returned descriptor
// writes to the real standard output, and descriptor 1 (so anything a
// library prints) is pointed at standard error instead. Fails with
// "stdout: {reason}".
Result<int, std::string> reserve_stdout();

// Points descriptor 1 back at the descriptor reserve_stdout returned, and
// closes that one.
void restore_stdout(int reserved);

// A reader that goes away makes writes fail instead of ending the process.
void ignore_broken_pipe();

// Freed memory is kept for reuse rather than handed back to the system and
// faulted in again: a command's large buffers and a server's answers reuse
// the same pages (up to a few tens of megabytes; larger buffers still come
// from and go back to the system). Call first thing.
void keep_freed_memory();

}  // namespace vb
