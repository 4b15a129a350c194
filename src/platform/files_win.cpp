// Windows body of the file seam: paths go to the system as UTF-16, the
// Downloads folder is the shell's known folder.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "common/utf16.h"
#include "platform/files.h"

namespace vb {
namespace {

// FOLDERID_Downloads.
constexpr GUID kDownloadsFolder = {
    0x374de290, 0x123f, 0x4565, {0x91, 0x64, 0x39, 0xc4, 0x92, 0x5e, 0x46, 0x7b}};

// FormatMessageW allocates the text and stores its address through the cast pointer, so this
// function must release it with LocalFree. A code the system has no text for gives n == 0 and
// falls back to the bare number.
std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? utf16_to_utf8_lossy(std::u16string_view(
                                reinterpret_cast<const char16_t*>(text), n))
                          : "Windows error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  // System texts usually end in a full stop and CR LF; popping these in any order turns "Access is
  // denied.\r\n" into "Access is denied".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> downloads_folder() {
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(kDownloadsFolder, 0, nullptr, &path))) {
    out = std::filesystem::path(path);
  }
  // The caller must free the shell's buffer even when the call failed; freeing null does nothing.
  CoTaskMemFree(path);
  return out;
}

Result<std::FILE*, std::string> create_new_file(const std::filesystem::path& path) {
  // CREATE_NEW checks and creates in one step, so an existing file is not overwritten, and a link
  // at the path is not followed. Share mode 0 keeps others from opening the file until it is
  // closed.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Err(system_message(GetLastError()));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  // The descriptor owns the handle once it exists, and the stream then owns the descriptor, so
  // each failure path closes only the newest owner.
  if (fd < 0) {
    CloseHandle(handle);
    return Err(std::string("cannot open the file handle"));
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    _close(fd);
    return Err(std::string("cannot open the file handle"));
  }
  return file;
}

Result<void, std::string> commit_file(std::FILE* file) {
  // fflush hands the stdio buffer to the system first; only then can _commit push those bytes to
  // the disk.
  bool ok = std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
  const DWORD code = GetLastError();
  // fclose stands first so that the stream is closed even after a failed flush.
  ok = std::fclose(file) == 0 && ok;
  if (!ok) return Err(system_message(code));
  return {};
}

Result<bool, std::string> rename_no_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  return Err(system_message(code));
}

}  // namespace vb
