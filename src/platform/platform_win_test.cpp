// The Windows platform seam in-process (environment) and through the real
// exe started with CreateProcessW: non-ASCII arguments, environment and
// executable folder reach the program as UTF-8, and stdout carries the
// JSON bytes unchanged (line feeds, no CR LF).
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "common/utf16.h"

namespace vb {
namespace {

namespace fs = std::filesystem;

// "é€" and U+1F4E7, which takes a surrogate pair.
const std::string kNonAscii = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA7";

// The conversion result is used unchecked, so pass only valid UTF-8. Unpaired surrogates cannot be
// made this way, which is why the tests write them as wide literals.
std::wstring wide(const std::string& text) {
  auto units = utf8_to_utf16(text);
  return std::wstring(units->begin(), units->end());
}

// Sets (or with nothing, removes) a variable for the guard's lifetime.
class ScopedEnv {
 public:
  // Changes the test process's own environment, which env_var reads directly and which children
  // inherit, because run passes no environment block. Guards for the same name must be nested or
  // follow one another, since each puts back what it found.
  ScopedEnv(const std::wstring& name, const std::optional<std::wstring>& value) : name_(name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name.c_str(), buffer, 32768);
    if (n > 0 && n < 32768) old_ = std::wstring(buffer, n);
    // A null pointer removes the variable while an empty string sets it to nothing; the optional
    // keeps the two apart.
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  ~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

struct ChildRun {
  // Neither 0 nor 1, the codes the tests expect, so a child that never started fails the status
  // check.
  DWORD status = 0xFFFFFFFF;
  std::string out, err;
};

// Reads until ReadFile fails or gives no bytes, which happens once the last write handle of the
// pipe is closed. The caller must therefore have closed its own write end, or this never returns.
std::string drain(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

// Runs the exe with the arguments quoted as CommandLineToArgvW splits them
// (none of the arguments used here holds a quote or ends in a backslash).
ChildRun run(const fs::path& exe, const std::vector<std::wstring>& args) {
  std::wstring line = L"\"" + exe.native() + L"\"";
  for (const auto& a : args) line += L" \"" + a + L"\"";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  CreatePipe(&out_read, &out_write, &inherit, 0);
  CreatePipe(&err_read, &err_write, &inherit, 0);
  // The pipes are created inheritable for the sake of the write ends. The read ends are taken out
  // again so that the child does not hold handles to its own output's reading side.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  // Standard input is the null device, so a child that reads it sees end of file at once instead
  // of waiting for a console.
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  ChildRun result;
  // CreateProcessW may write into the command line, hence the mutable data(). Handle inheritance
  // must be TRUE for the three standard handles to reach the child.
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process);
  // The child has its own copies by now. These must be closed before draining, because an open
  // write end here would keep the pipes from ever reaching their end.
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(nul);
  if (started) {
    // Both pipes are read at the same time: if one were read to its end first, a child that filled
    // the other would block and neither side would go on.
    std::thread err_reader([&] { result.err = drain(err_read); });
    result.out = drain(out_read);
    // The thread writes result.err by reference, so it must finish before result is returned.
    err_reader.join();
    // If the child is still running after 60 seconds, the exit code read next is STILL_ACTIVE
    // (259), which fails the tests' status checks.
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &result.status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(out_read);
  CloseHandle(err_read);
  return result;
}

// A desktop-client folder under a non-ASCII name, with the bridge copied in.
class NonAsciiInstall {
 public:
  // Builds a throwaway folder with the exe in home_ and the database in vornel-files below it. The
  // process id in the name keeps test processes running at once apart. The single account inserted
  // here is the one expect_doctor counts and the send test names as sender.
  NonAsciiInstall() {
    root_ = fs::temp_directory_path() /
            path_from_utf8("vb-" + kNonAscii + "-" + std::to_string(GetCurrentProcessId()));
    home_ = root_ / path_from_utf8("Vornel-Mail " + kNonAscii);
    fs::create_directories(home_ / "vornel-files");
    fs::copy_file(path_from_utf8(VB_BINARY), exe());
    std::ifstream in(fs::path(VB_SOURCE_DIR) / "tests/support/schema.sql");
    std::stringstream schema;
    schema << in.rdbuf();
    sqlite3* db = nullptr;
    sqlite3_open(path_to_utf8(database()).c_str(), &db);
    std::string sql = schema.str() +
                      "INSERT INTO accounts (id, email, smtp_mode, imap_password_enc) VALUES "
                      "(1, 'm\xC3\xBC" "ller@example.test', 'smtp', 'pw');";
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // Copied before sqlite3_free releases SQLite's own text.
    std::string message = error ? error : "";
    sqlite3_free(error);
    // Closed before the possible throw, and before any child opens the database; Windows would
    // also refuse to delete the file while it was open here.
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("schema: " + message);
  }
  ~NonAsciiInstall() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ec);
  }
  const fs::path& home() const { return home_; }
  fs::path exe() const { return home_ / "vornel-bridge.exe"; }
  fs::path database() const { return home_ / "vornel-files" / "vornel.db"; }

 private:
  fs::path root_, home_;
};

void expect_unix_lines(const std::string& out) {
  EXPECT_NE(out.find('\n'), std::string::npos);
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(out.back(), '\n');
}

void expect_doctor(const ChildRun& r, const NonAsciiInstall& install, const std::string& via) {
  // A fatal failure leaves this helper before parse sees output that may not be JSON, but the
  // calling test carries on.
  ASSERT_EQ(r.status, 0u) << r.err;
  EXPECT_EQ(r.err, "");
  expect_unix_lines(r.out);
  auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["resolvedVia"], via);
  EXPECT_EQ(report["accounts"], 1);
  // Compares the files themselves, not the spelling, so a short or differently written form of the
  // temporary path still matches.
  EXPECT_TRUE(fs::equivalent(path_from_utf8(report["database"].get<std::string>()),
                             install.database()));
  EXPECT_TRUE(fs::equivalent(path_from_utf8(report["vornelHome"].get<std::string>()),
                             install.home()));
}

TEST(WindowsPlatform, EnvironmentIsReadAsUtf8) {
  const std::wstring name = wide("VB_TEST_" + kNonAscii);
  {
    // Each block ends the guard before the next value is set, so every case starts from the
    // variable's earlier state.
    ScopedEnv set(name, wide("wert " + kNonAscii));
    EXPECT_EQ(env_var(("VB_TEST_" + kNonAscii).c_str()), "wert " + kNonAscii);
  }
  {
    // The lone 0xD800 unit comes back as U+FFFD, the bytes EF BF BD, with its neighbours kept.
    ScopedEnv set(name, std::wstring(L"x\xD800y"));  // unpaired surrogate
    EXPECT_EQ(env_var(("VB_TEST_" + kNonAscii).c_str()), "x\xEF\xBF\xBDy");
  }
  {
    // Set but empty must give an empty string, unlike the unset case below, which gives nothing.
    ScopedEnv set(name, std::wstring());
    EXPECT_EQ(env_var(("VB_TEST_" + kNonAscii).c_str()), "");
  }
  ScopedEnv unset(name, std::nullopt);
  EXPECT_EQ(env_var(("VB_TEST_" + kNonAscii).c_str()), std::nullopt);
  // A long value (beyond the first buffer) comes back whole.
  ScopedEnv long_value(L"VB_TEST_LONG", std::wstring(5000, L'\x20AC'));
  auto value = env_var("VB_TEST_LONG");
  ASSERT_TRUE(value);
  // The value has 5000 units, more than env_var's first 256, so it must grow its buffer and read
  // again. Each euro sign takes three bytes in UTF-8: 5000 * 3 = 15000.
  EXPECT_EQ(value->size(), 15000u);
}

TEST(WindowsBridge, FindsTheDatabaseBesideTheExeInANonAsciiFolder) {
  NonAsciiInstall install;
  // With the variable removed and the profile pointing at a folder that should not exist, the
  // database has to be found beside the exe.
  ScopedEnv no_home(L"VORNEL_HOME", std::nullopt);
  ScopedEnv profile(L"USERPROFILE", L"C:\\nonexistent-profile");
  expect_doctor(run(install.exe(), {L"doctor"}), install, "bridge exe directory");
}

TEST(WindowsBridge, NonAsciiArgumentsAndEnvironmentReachTheProgram) {
  NonAsciiInstall install;
  fs::path original = path_from_utf8(VB_BINARY);
  {
    ScopedEnv home(L"VORNEL_HOME", install.home().native());
    expect_doctor(run(original, {L"doctor"}), install, "VORNEL_HOME");

    ChildRun accounts = run(original, {L"accounts"});
    EXPECT_EQ(accounts.status, 0u) << accounts.err;
    expect_unix_lines(accounts.out);
    EXPECT_NE(accounts.out.find("\"m\xC3\xBCller@example.test\""), std::string::npos);
  }
  // The variable is gone again, so the folder can only come from --home.
  ScopedEnv no_home(L"VORNEL_HOME", std::nullopt);
  expect_doctor(run(original, {L"doctor", L"--home", install.home().native()}), install, "--home");

  const struct {
    std::wstring arg;
    std::string shown;
  } cases[] = {
      {wide("extra-" + kNonAscii), "extra-" + kNonAscii},
      {std::wstring(L"x\xDC00y"), "x\xEF\xBF\xBDy"},  // unpaired surrogate becomes U+FFFD
  };
  for (const auto& c : cases) {
    // The refused argument is echoed in the error text, which shows how the program decoded it.
    ChildRun r = run(original, {L"doctor", c.arg});
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vornel-bridge: unexpected argument \"" + c.shown + "\"\n");
  }
}

TEST(WindowsBridge, ReadsFilesWithNonAsciiNames) {
  NonAsciiInstall install;
  const fs::path html = install.home() / path_from_utf8("Brief " + kNonAscii + ".html");
  const fs::path attachment = install.home() / path_from_utf8("Anhang " + kNonAscii + ".pdf");
  // The literal is split because "e" is a hex digit and would otherwise be read as part of the
  // \x9F escape.
  std::ofstream(html, std::ios::binary) << "<p>Gr\xC3\xBC\xC3\x9F" "e</p>";
  std::ofstream(attachment, std::ios::binary) << "%PDF-1.4";
  ScopedEnv home(L"VORNEL_HOME", install.home().native());
  ChildRun r = run(path_from_utf8(VB_BINARY),
                   {L"send", L"--account", wide("m\xC3\xBCller@example.test"), L"--to",
                    L"x@example.org", L"--subject", L"s", L"--html-file", html.native(),
                    L"--attach", attachment.native(), L"--dry-run"});
  ASSERT_EQ(r.status, 0u) << r.err;
  auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["html"], "<p>Gr\xC3\xBC\xC3\x9F" "e</p>");
  EXPECT_EQ(report["attachments"], nlohmann::json::array({path_to_utf8(attachment)}));
}

}  // namespace
}  // namespace vb
