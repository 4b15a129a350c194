// Windows body of the platform seam. The command line and the environment are
// read as UTF-16 and handed on as UTF-8 (an unpaired surrogate becomes
// U+FFFD, so every argument the program sees is valid UTF-8); the standard
// streams are switched to binary so no line feed turns into CR LF.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "common/utf16.h"

namespace vb {
namespace {

std::u16string_view units(const wchar_t* text, std::size_t size) {
  return {reinterpret_cast<const char16_t*>(text), size};
}

UINT g_saved_output_cp = 0;

void restore_console_code_page() {
  if (g_saved_output_cp != 0) SetConsoleOutputCP(g_saved_output_cp);
}

}  // namespace

std::vector<std::string> process_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!list) return args;
  for (int i = 1; i < count; ++i) {
    args.push_back(utf16_to_utf8_lossy(units(list[i], wcslen(list[i]))));
  }
  LocalFree(list);
  return args;
}

std::optional<std::string> env_var(const char* name) {
  auto wide_name = utf8_to_utf16(name);
  if (!wide_name) return std::nullopt;
  const auto* wname = reinterpret_cast<const wchar_t*>(wide_name->c_str());
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set but empty
    }
    if (n < value.size()) return utf16_to_utf8_lossy(units(value.data(), n));
    value.resize(n);  // n is the size needed, terminator included
  }
}

std::optional<std::filesystem::path> executable_path() {
  // Paths may exceed MAX_PATH; grow the buffer until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768 * 2) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

void prepare_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Output is UTF-8 bytes; a console shows them right only with the UTF-8
  // code page. The console's own page is put back at exit.
  DWORD mode = 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (GetConsoleMode(out, &mode) || GetConsoleMode(err, &mode)) {
    UINT current = GetConsoleOutputCP();
    if (current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      g_saved_output_cp = current;
      std::atexit(restore_console_code_page);
    }
  }
}

Result<int, std::string> reserve_stdout() {
  std::fflush(stdout);
  const int fd = _dup(_fileno(stdout));
  if (fd < 0) return Err(std::string("stdout: ") + std::strerror(errno));
  _setmode(fd, _O_BINARY);
  // The duplicate must not leak into child processes.
  SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), HANDLE_FLAG_INHERIT, 0);
  if (_dup2(_fileno(stderr), _fileno(stdout)) < 0) {
    const int err = errno;
    _close(fd);
    return Err(std::string("stdout: ") + std::strerror(err));
  }
  _setmode(_fileno(stdout), _O_BINARY);
  return fd;
}

void restore_stdout(int reserved) {
  std::fflush(stdout);
  _dup2(reserved, _fileno(stdout));
  _close(reserved);
}

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void ignore_broken_pipe() {}

void keep_freed_memory() {}  // the process heap keeps freed memory already

}  // namespace vb
