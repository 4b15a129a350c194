// Raw test messages for the reading tests: one function per message shape.
#pragma once

#include <glib.h>

#include <string>

namespace vb::test {

// Builds complete mail messages in memory as strings with CRLF line ends, covering plain,
// alternative, HTML, attachment, nested and legacy shapes. Two helpers feed the attachment
// builders: pattern_bytes makes repeatable binary content, and base64_lines turns it into wrapped
// transfer text that is spliced between the part headers and the closing boundary. No state is
// shared and equal arguments give equal bytes, so a caller can run a helper again to get the
// content it should find after decoding.
inline std::string base64_lines(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  // The encoder returns a newly allocated C string that the caller owns, so it is copied before
  // g_free releases it.
  const std::string flat = encoded;
  g_free(encoded);
  std::string out;
  // 76 is the longest encoded line MIME allows. 68 bytes become 92 characters, so lines of 76 and
  // 16. The last line gets its CRLF too, which lets a boundary follow directly; empty input gives
  // an empty string.
  for (std::size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
  return out;
}

inline std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // Values run from 0 to 250 and repeat after 251 bytes: 7, 138, 18 and so on. Zero bytes and
  // bytes above 127 occur, so the content survives only if it is handled as binary with an
  // explicit length.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

// The subject also becomes the left side of the Message-ID and part of the body, so distinct
// subjects give distinct ids. Pass text that is valid in an id, without spaces or angle brackets.
inline std::string simple_message(const std::string& subject, const std::string& date) {
  return "From: Ann Example <ann@example.org>\r\n"
         "To: me@example.org\r\n"
         "Subject: " + subject + "\r\n"
         "Date: " + date + "\r\n"
         "Message-ID: <" + subject + "@Example.org>\r\n"
         "\r\n"
         "Body of " + subject + "\r\n";
}

// The References header is folded: its second line starts with a space and continues the first.
// The plain part keeps three trailing spaces on its first line, and the CRLF before each boundary
// belongs to the boundary, not to the part.
inline std::string alternative_message() {
  return "From: \"Ann Example\" <ann@example.org>\r\n"
         "To: me@example.org, Bob <bob@example.org>\r\n"
         "Subject: Alternative\r\n"
         "Date: Tue, 2 Jan 2024 10:00:00 +0100\r\n"
         "Message-ID: <Alt.1@Example.org>\r\n"
         "In-Reply-To: <parent@example.org>\r\n"
         "References: <first@example.org> <second@example.org>\r\n <third@example.org>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
         "\r\n"
         "--alt\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "Plain line one   \r\n"
         "line two\r\n"
         "--alt\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "\r\n"
         "<p>HTML version</p>\r\n"
         "--alt--\r\n";
}

// There is no plain part, so readable text has to come from the paragraphs and the line break in
// the HTML.
inline std::string html_only_message() {
  return "From: ann@example.org\r\n"
         "To: me@example.org\r\n"
         "Cc: Carol <carol@example.org>\r\n"
         "Subject: HTML only\r\n"
         "Date: Mon, 4 Mar 2024 05:06:07 -0000\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "\r\n"
         "<html><body><p>First</p><p>Second <b>line</b><br>third</p></body></html>\r\n";
}

// Subject, Message-ID and the MIME headers are absent, so the reader's defaults apply.
inline std::string text_only_message() {
  return "From: ann@example.org\r\n"
         "To: me@example.org\r\n"
         "Date: Mon, 4 Mar 2024 05:06:07 +0000\r\n"
         "\r\n"
         "Just text.\r\n";
}

// The plain part exists but holds just whitespace, while the HTML part has the real text. Choosing
// a part by its presence alone would give a blank body.
inline std::string blank_text_html_message() {
  return "From: ann@example.org\r\n"
         "Subject: Blank plain part\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"b\"\r\n"
         "\r\n"
         "--b\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "  \r\n"
         "\r\n"
         "--b\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "\r\n"
         "<div>Alpha</div><div>Beta</div>\r\n"
         "--b--\r\n";
}

// The sole part is an attachment, so no body text exists. Its 1000 bytes are the pattern, not a
// real PDF, and take 18 base64 lines.
inline std::string pdf_only_message() {
  return "From: ann@example.org\r\n"
         "Subject: Report\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"m\"\r\n"
         "\r\n"
         "--m\r\n"
         "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" +
         base64_lines(pattern_bytes(1000)) + "--m--\r\n";
}

// Also embedded in mixed_attachments_message, where its final CRLF counts as part of the next
// boundary.
inline std::string forwarded_inner() {
  return "From: inner@example.org\r\n"
         "Subject: Forwarded\r\n"
         "\r\n"
         "Inner body.\r\n";
}

// Nests a related part (text plus inline image) in a mixed one, followed by a forwarded message
// without a filename and two attachments. The names use different encodings: the percent-encoded
// filename* parameter, and an encoded word inside a quoted filename.
inline std::string mixed_attachments_message() {
  return "From: =?UTF-8?Q?Zo=C3=AB_M=C3=BCller?= <zoe@example.org>\r\n"
         "To: me@example.org\r\n"
         "Subject: =?ISO-8859-1?Q?R=E9sum=E9_f=FCr_Zo=EB?=\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
         "\r\n"
         "--outer\r\n"
         "Content-Type: multipart/related; boundary=\"rel\"\r\n"
         "\r\n"
         "--rel\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "\r\n"
         "See the attachments.\r\n"
         "--rel\r\n"
         "Content-Type: image/png\r\n"
         "Content-Disposition: inline; filename=\"logo.png\"\r\n"
         "Content-ID: <logo@example.org>\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" +
         base64_lines(pattern_bytes(68)) +
         "--rel--\r\n"
         "--outer\r\n"
         "Content-Type: message/rfc822\r\n"
         "\r\n" +
         forwarded_inner() +
         "--outer\r\n"
         "Content-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename*=UTF-8''%C3%A9t%C3%A9%20report.bin\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n"
         "YWJj\r\n"
         "--outer\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Disposition: attachment; filename=\"=?UTF-8?Q?na=C3=AFve.txt?=\"\r\n"
         "\r\n"
         "hello\r\n"
         "--outer--\r\n";
}

// The body is inserted unchanged: the caller must already have converted it to the charset and
// applied the transfer encoding named here.
inline std::string legacy_message(const std::string& charset, const std::string& encoding,
                                  const std::string& body) {
  return "From: ann@example.org\r\n"
         "Subject: Legacy\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=" + charset + "\r\n"
         "Content-Transfer-Encoding: " + encoding + "\r\n"
         "\r\n" + body + "\r\n";
}

// The size counts bytes before encoding. Each full 57 bytes become 76 characters and a CRLF, 78
// bytes in the message, so the result is over a third larger than the argument.
inline std::string large_attachment_message(std::size_t size) {
  return "From: ann@example.org\r\n"
         "Subject: Large\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"big\"\r\n"
         "\r\n"
         "--big\r\n"
         "Content-Type: text/plain\r\n"
         "\r\n"
         "Big file attached.\r\n"
         "--big\r\n"
         "Content-Type: application/zip\r\n"
         "Content-Disposition: attachment; filename=\"big.zip\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" +
         base64_lines(pattern_bytes(size)) + "--big--\r\n";
}

}  // namespace vb::test
