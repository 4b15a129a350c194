/*
 * Checks safe_file_name, which turns a claimed name, an index and a MIME type into one path
 * component, and numbered_file_name, which puts a counter into such a name. The first test walks a
 * table of raw and expected names, holding each result to the byte limit and to valid UTF-8 as
 * well. The second shows the counter going before the last extension, with the stem giving way
 * when the limit is reached.
 */
#include "actions/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"

namespace vb {
namespace {

TEST(FileNames, HostileNamesBecomePlainNamesInTheChosenFolder) {
  struct Case {
    std::string name;
    std::string type;
    std::string safe;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += e_acute;  // 300 bytes
  std::string cut;
  // 98 two-byte characters plus the four bytes of the extension make exactly 200; one more
  // character would pass the limit.
  for (int i = 0; i < 98; ++i) cut += e_acute;         // 196 bytes, then ".pdf"
  // The embedded NUL needs an explicit length, or the string would end at it. The literal before
  // "fdp.exe" is split because a hex escape swallows following hex digits, and f is one.
  const std::vector<Case> cases = {
      {"report.pdf", "application/pdf", "report.pdf"},
      {"../../x", "text/plain", "x"},
      {"..\\x", "text/plain", "x"},
      {"C:\\x", "text/plain", "x"},
      {"C:x.txt", "text/plain", "C_x.txt"},
      {"/etc/passwd", "text/plain", "passwd"},
      {"dir/", "application/pdf", "attachment-3.pdf"},
      {"CON.txt", "text/plain", "_CON.txt"},
      {"con", "text/plain", "_con"},
      {"Lpt9.tar.gz", "application/gzip", "_Lpt9.tar.gz"},
      {"COM\xC2\xB9.txt", "text/plain", "_COM\xC2\xB9.txt"},
      {"COM10.txt", "text/plain", "COM10.txt"},
      {"console.txt", "text/plain", "console.txt"},
      {std::string("a\0b", 3), "text/plain", "ab"},
      {"tab\there\r\n.txt", "text/plain", "tabhere.txt"},
      {"invoice\xE2\x80\xAE" "fdp.exe", "application/octet-stream", "invoicefdp.exe"},
      {"a<b>c:d\"e|f?g*h.txt", "text/plain", "a_b_c_d_e_f_g_h.txt"},
      {"..", "application/pdf", "attachment-3.pdf"},
      {".hidden", "text/plain", "hidden"},
      {"  name .txt. . ", "text/plain", "name .txt"},
      {"", "application/pdf", "attachment-3.pdf"},
      {"", "application/x-unknown", "attachment-3"},
      {"", "message/rfc822", "attachment-3.eml"},
      {"Forwarded", "message/rfc822", "Forwarded.eml"},
      {"kept.EML", "message/rfc822", "kept.EML"},
      {long_name + ".pdf", "application/pdf", cut + ".pdf"},
      {"\xFF\xFE.txt", "text/plain", "\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
  };
  for (const auto& c : cases) {
    // The 3 is seen only where nothing usable is left of the name, as in attachment-3.pdf.
    const std::string safe = safe_file_name(c.name, 3, c.type);
    EXPECT_EQ(safe, c.safe) << quoted_form(c.name);
    EXPECT_LE(safe.size(), kMaxFileNameBytes);
    EXPECT_TRUE(is_valid_utf8(safe));
  }
  // 300 bytes of three-byte characters and no extension: cut to whole ones.
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
  // 66 characters of three bytes are 198; a 67th would make 201.
  EXPECT_EQ(safe_file_name(euros, 0, "text/plain"), euros.substr(0, 198));
}

TEST(FileNames, NumberedNamesKeepTheExtensionAndTheLimit) {
  EXPECT_EQ(numbered_file_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(numbered_file_name("archive.tar.gz", 12), "archive.tar (12).gz");
  EXPECT_EQ(numbered_file_name("README", 2), "README (2)");
  const std::string full = std::string(196, 'a') + ".pdf";
  const std::string numbered = numbered_file_name(full, 7);
  // The counter and the extension take four bytes each, so 192 of the 196 letters stay and the
  // total is 200.
  EXPECT_EQ(numbered, std::string(192, 'a') + " (7).pdf");
  EXPECT_EQ(numbered.size(), kMaxFileNameBytes);
}

}  // namespace
}  // namespace vb
