// The Credential Manager store against the real CredReadW / CredWriteW /
// CredDeleteW (run under Wine here): entry layout, no-entry, blobs that are
// not UTF-16, the size limit, and the legacy migration through resolution.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <string>

#include "common/utf16.h"
#include "store/credential_store.h"
#include "store/credentials.h"

namespace vb {
namespace {

// Distinct per process, so a rerun in the same Wine prefix starts clean.
std::string user(const char* kind) {
  // The process ID picks a number from 800000 to 899999: process 1234 gets "imap.801234" for
  // "imap". The migration test below draws its account ids from 700000 up, so the two ranges never
  // share an entry name.
  return std::string(kind) + "." + std::to_string(800000 + GetCurrentProcessId() % 100000);
}

// The units copy one to one because wchar_t is 16 bits wide on Windows. The text must be valid
// UTF-8, as the optional is dereferenced unchecked.
std::wstring wide(const std::string& text) {
  auto units = utf8_to_utf16(text);
  return std::wstring(units->begin(), units->end());
}

// Goes around the store's write(), which encodes valid text only, so that a test can plant
// arbitrary bytes as the blob. CREDENTIALW merely points into name and blob, so both have to
// outlive the CredWriteW call.
bool write_raw(const std::string& target, const std::string& blob) {
  std::wstring name = wide(target);
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = name.data();
  c.CredentialBlobSize = static_cast<DWORD>(blob.size());
  c.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  return CredWriteW(&c, 0);
}

bool is_failure(const CredentialRead& r) { return std::holds_alternative<CredentialFailure>(r); }
bool is_missing(const CredentialRead& r) { return std::holds_alternative<CredentialNotFound>(r); }
// The placeholder turns a missing or failed read into an ordinary mismatch that shows up in the
// test output.
std::string secret_of(const CredentialRead& r) {
  const Secret* s = std::get_if<Secret>(&r);
  return s ? std::string(s->reveal()) : "<no secret>";
}

TEST(WindowsCredentialStore, WritesTheSharedEntryFormatAndReadsItBack) {
  CredentialStore& store = platform_credential_store();
  const std::string name = user("imap");
  // 12 UTF-16 code units, the pair counting as two, so the blob is 24 bytes although the UTF-8
  // text has 16.
  const std::string secret = "p\xC3\xA4ss \xF0\x9F\x94\x91 w\xC3\xB6rd";  // U+1F511 needs a pair

  EXPECT_TRUE(is_missing(store.read("vornel", name)));
  ASSERT_TRUE(std::holds_alternative<std::monostate>(store.write("vornel", name, Secret(secret))));
  EXPECT_EQ(secret_of(store.read("vornel", name)), secret);

  // From here the entry is read through the API itself: a round trip through the store alone would
  // also pass if write() and read() shared the same wrong layout.
  PCREDENTIALW raw = nullptr;
  ASSERT_TRUE(CredReadW(wide(name + ".vornel").c_str(), CRED_TYPE_GENERIC, 0, &raw));
  EXPECT_EQ(raw->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(std::wstring(raw->UserName), wide(name));
  EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(raw->Flags, 0u);
  EXPECT_NE(raw->Comment, nullptr);
  // Both a null and an empty alias count as no alias.
  EXPECT_TRUE(raw->TargetAlias == nullptr || *raw->TargetAlias == L'\0');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->CredentialBlob), raw->CredentialBlobSize),
            utf16le_bytes(*utf8_to_utf16(secret)));  // no terminator
  CredFree(raw);

  // Overwriting replaces the secret.
  ASSERT_TRUE(std::holds_alternative<std::monostate>(store.write("vornel", name, Secret("new"))));
  EXPECT_EQ(secret_of(store.read("vornel", name)), "new");

  EXPECT_TRUE(std::holds_alternative<std::monostate>(store.remove("vornel", name)));
  EXPECT_TRUE(is_missing(store.read("vornel", name)));
  // Removing an absent entry is reported as not found, which is distinct from a failure.
  EXPECT_TRUE(std::holds_alternative<CredentialNotFound>(store.remove("vornel", name)));
}

TEST(WindowsCredentialStore, BlobsThatAreNotUtf16AreReadFailures) {
  CredentialStore& store = platform_credential_store();
  const struct {
    const char* kind;
    std::string blob;
  } cases[] = {
      {"odd", std::string("ab\0", 3)},
      {"lone", std::string("a\0\x00\xD8", 4)},       // unpaired high surrogate
      {"reversed", std::string("\x00\xDC\x00\xD8", 4)},  // low before high
  };
  // Three bytes leave half a code unit, so "odd" fails in utf16le_units. The other two split
  // evenly into units and fail one step later, in utf16_to_utf8.
  for (const auto& c : cases) {
    const std::string name = user(c.kind);
    ASSERT_TRUE(write_raw(name + ".vornel", c.blob)) << c.kind;
    EXPECT_TRUE(is_failure(store.read("vornel", name))) << c.kind;
    // The checks before this are EXPECTs, so the planted entry is removed even when the read gives
    // the wrong answer.
    store.remove("vornel", name);
  }
}

TEST(WindowsCredentialStore, RefusesSecretsLongerThan1280CodeUnits) {
  CredentialStore& store = platform_credential_store();
  const std::string name = user("resend");
  std::string longest;
  for (int i = 0; i < 640; ++i) longest += "\xF0\x9F\x94\x91";  // 640 pairs = 1280 units

  ASSERT_TRUE(std::holds_alternative<std::monostate>(store.write("vornel", name, Secret(longest))));
  EXPECT_EQ(secret_of(store.read("vornel", name)), longest);
  // Cleared first, so that the missing entry at the end proves the refused write stored nothing.
  store.remove("vornel", name);

  // One more unit makes 1281, which write() turns down before it calls CredWriteW.
  EXPECT_TRUE(std::holds_alternative<CredentialFailure>(
      store.write("vornel", name, Secret(longest + "x"))));
  EXPECT_TRUE(is_missing(store.read("vornel", name)));  // nothing was written
}

TEST(WindowsCredentialStore, LegacyEntryIsMigratedByResolution) {
  CredentialStore& store = platform_credential_store();
  Account account;
  account.id = 700000 + GetCurrentProcessId() % 100000;
  account.imap_password_enc = "__keychain__";
  // A plain column is returned without a store lookup, and the resend column is not set at all, so
  // only the imap secret can cause a migration.
  account.smtp_password_enc = "plain";
  const std::string name = "imap." + std::to_string(account.id);
  const std::string secret = "l\xC3\xA9gacy-\xF0\x9F\x93\xA7";
  ASSERT_TRUE(std::holds_alternative<std::monostate>(
      store.write("loom-post", name, Secret(secret))));

  // Round 0 finds the secret under "loom-post" and moves it; round 1 must find it under "vornel".
  // No store is installed here, so the test relies on resolution using the platform store by
  // default.
  for (int round = 0; round < 2; ++round) {
    AccountCredentials found = resolve_credentials(account);
    ASSERT_TRUE(found.imap_password) << round;
    EXPECT_EQ(found.imap_password->reveal(), secret);
    EXPECT_EQ(found.smtp_password->reveal(), "plain");
    EXPECT_FALSE(found.resend_api_key);
    EXPECT_EQ(secret_of(store.read("vornel", name)), secret);
    EXPECT_TRUE(is_missing(store.read("loom-post", name)));
  }
  store.remove("vornel", name);
}

}  // namespace
}  // namespace vb
