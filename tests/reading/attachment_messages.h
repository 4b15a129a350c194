// Raw test messages for the attachment tests, with the decoded bytes each
// attachment must come out as.
#pragma once

#include <string>
#include <vector>

#include "reading_messages.h"

namespace vb::test {

struct ExpectedAttachment {
  std::string file_name;  // as saved into an empty folder
  std::string content_type;
  std::string bytes;      // decoded
};

inline std::string inner_message() {
  return "From: Inner Sender <inner@example.org>\r\n"
         "Subject: The forwarded one\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "Inner body, forwarded.\r\n";
}

// A text and HTML alternative whose HTML is related to an inline image,
// then a PDF with an RFC 2231 name, an attached message, Latin-1
// quoted-printable text with an RFC 2047 name, and a part named only in
// its Content-Type, with an RFC 2047 name.
inline std::string nested_message() {
  return "From: Ann Example <ann@example.org>\r\n"
         "To: me@example.org\r\n"
         "Subject: Nested\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
         "\r\n"
         "--outer\r\n"
         "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
         "\r\n"
         "--alt\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "The body.\r\n"
         "--alt\r\n"
         "Content-Type: multipart/related; boundary=\"rel\"\r\n"
         "\r\n"
         "--rel\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "\r\n"
         "<p>The body.</p><img src=\"cid:logo@example.org\">\r\n"
         "--rel\r\n"
         "Content-Type: image/png\r\n"
         "Content-Disposition: inline; filename=\"logo.png\"\r\n"
         "Content-ID: <logo@example.org>\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" +
         base64_lines(pattern_bytes(68)) +
         "--rel--\r\n"
         "--alt--\r\n"
         "--outer\r\n"
         "Content-Type: application/pdf\r\n"
         "Content-Disposition: attachment;\r\n"
         " filename*=UTF-8''R%C3%A9sum%C3%A9%20%E2%82%AC.pdf\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" +
         base64_lines(pattern_bytes(5000)) +
         "--outer\r\n"
         "Content-Type: message/rfc822\r\n"
         "\r\n" +
         inner_message() +
         "--outer\r\n"
         "Content-Type: text/plain; charset=iso-8859-1\r\n"
         "Content-Disposition: attachment; filename=\"=?ISO-8859-1?Q?caf=E9.txt?=\"\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n"
         "caf=E9 cr=E8me=\r\n"
         " br=FBl=E9e\r\n"
         "--outer\r\n"
         "Content-Type: application/octet-stream;\r\n"
         " name=\"=?UTF-8?B?0L/RgNC40LLQtdGCLmJpbg==?=\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n"
         "AAECAw==\r\n"
         "--outer--\r\n";
}

inline std::vector<ExpectedAttachment> nested_attachments() {
  const std::string inner = inner_message();
  return {
      {"logo.png", "image/png", pattern_bytes(68)},
      {"R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC.pdf", "application/pdf", pattern_bytes(5000)},
      // The line break before the next boundary belongs to the boundary.
      {"attachment-2.eml", "message/rfc822", inner.substr(0, inner.size() - 2)},
      {"caf\xC3\xA9.txt", "text/plain", "caf\xE9 cr\xE8me br\xFBl\xE9" "e"},
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.bin", "application/octet-stream",
       std::string("\0\1\2\3", 4)},
  };
}

// One small PDF part per name in `names` (a Content-Disposition parameter
// list after "attachment;"), in order.
inline std::string named_parts_message(const std::vector<std::string>& dispositions) {
  std::string message =
      "From: ann@example.org\r\n"
      "Subject: Names\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"n\"\r\n"
      "\r\n"
      "--n\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "Files.\r\n";
  for (const std::string& disposition : dispositions) {
    message += "--n\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; " +
               disposition + "\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n";
  }
  return message + "--n--\r\n";
}

// Text attachments: CSV in windows-1252, HTML, JSON without a charset, and
// a large plain text file of `big_lines` lines.
inline std::string text_attachments_message(int big_lines) {
  std::string big;
  for (int i = 0; i < big_lines; ++i) big += "line " + std::to_string(i) + "\r\n";
  return "From: ann@example.org\r\n"
         "Subject: Texts\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"t\"\r\n"
         "\r\n"
         "--t\r\n"
         "Content-Type: text/plain\r\n"
         "\r\n"
         "See the files.\r\n"
         "--t\r\n"
         "Content-Type: text/csv; charset=windows-1252\r\n"
         "Content-Disposition: attachment; filename=\"prices.csv\"\r\n"
         "Content-Transfer-Encoding: 8bit\r\n"
         "\r\n"
         "item;price\r\n"
         "caf\xE9;3 \x80\r\n"
         "--t\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Disposition: attachment; filename=\"page.html\"\r\n"
         "\r\n"
         "<html><head><title>x</title></head><body><h1>Title</h1><p>One &amp; two</p></body>"
         "</html>\r\n"
         "--t\r\n"
         "Content-Type: application/json\r\n"
         "Content-Disposition: attachment; filename=\"data.json\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" +
         base64_lines("{\"k\": \"\xE2\x9C\x93\"}") +
         "--t\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "Content-Disposition: attachment; filename=\"big.log\"\r\n"
         "\r\n" +
         big + "--t--\r\n";
}

}  // namespace vb::test
