// Throughput of the HTML conversions on newsletter-shaped HTML of 1 MB and
// 10 MB (linear if 10x the input takes at most 11x the time), the cost of
// reading a message with a 20 MB attachment, of a blank-text HTML body that
// names a large inline image thousands of times, and of headers full of
// unclosed encoded words. A plain timing program: see text_bench.sh.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "imap/records.h"
#include "parser/message.h"
#include "parser/text.h"

namespace {

// One block of the kind marketing mail and forwarded threads are made of:
// nested layout tables, inline styles, links, images, entities, comments
// and non-ASCII text.
std::string html_block(int n) {
  const std::string i = std::to_string(n);
  return "<!-- block " + i +
         " -->\n"
         "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
         "style=\"border-collapse:collapse;max-width:600px\"><tbody><tr>\n"
         "  <td class=\"col\" style=\"padding:12px 24px;font-family:Arial,sans-serif\">\n"
         "    <h2 style=\"margin:0\">Offre n&deg;" +
         i +
         " &ndash; r&eacute;sum&eacute;</h2>\n"
         "    <p style=\"color:#333\">Bonjour&nbsp;Ren\xC3\xA9"
         "e, voici les nouveaut\xC3\xA9s "
         "de la semaine&#8230; <a href=\"https://example.org/t?u=" +
         i +
         "&amp;c=9\">"
         "Lire la suite&nbsp;&raquo;</a></p>\n"
         "    <img src=\"cid:img" +
         i +
         "@x\" alt=\"\" width=\"1\" height=\"1\"><br/>\n"
         "    <ul><li>Point &lt;un&gt;</li><li>Point &quot;deux&quot;</li></ul>\n"
         "    <div class=\"quote\"><blockquote>&gt; Citation \xE6\x97\xA5\xE6\x9C\xAC "
         "&#x1F600; AT&amp;T</blockquote></div>\n"
         "  </td><td style=\"width:20px\">&#160;</td>\n"
         "</tr></tbody></table>\n";
}

std::string html_document(std::size_t bytes) {
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Lettre</title>"
      "<style>td{padding:0} .col{width:50%}</style></head><body>\n";
  for (int n = 0; html.size() < bytes; ++n) html += html_block(n);
  return html + "</body></html>\n";
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The fastest of several runs in process CPU time: the machine is shared,
// and other load only ever adds time.
double best_seconds(const std::function<void()>& run, int repeats) {
  double best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    const double start = cpu_seconds();
    run();
    best = std::min(best, cpu_seconds() - start);
  }
  return best;
}

void bench_conversion(const char* name, std::string (*convert)(std::string_view)) {
  const std::string small = html_document(1 << 20);
  const std::string large = html_document(10 << 20);
  std::size_t sink = 0;
  const double t1 = best_seconds([&] { sink += convert(small).size(); }, 15);
  const double t10 = best_seconds([&] { sink += convert(large).size(); }, 15);
  std::printf("%-15s 1 MB: %7.2f ms %7.1f MB/s | 10 MB: %8.2f ms %7.1f MB/s | ratio %.2f %s\n",
              name, t1 * 1e3, small.size() / 1e6 / t1, t10 * 1e3, large.size() / 1e6 / t10,
              t10 / t1, t10 / t1 <= 11.0 ? "(linear)" : "(NOT linear)");
  if (sink == 0) std::puts("");
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void bench_read_message() {
  std::string raw =
      "From: a@example.org\r\nSubject: big\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n--b\r\n"
      "Content-Type: application/octet-stream; name=big.bin\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::size_t decoded = 20u << 20;
  raw.reserve(decoded / 57 * 74 + 256);
  for (std::size_t i = 0; i < decoded / 57; ++i) {
    raw += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx\r\n";
  }
  raw += "--b--\r\n";
  const long before = peak_rss_kb();  // the conversions' 10 MB runs, and the message
  std::size_t size = 0;
  const double t = best_seconds(
      [&] { size = (*vb::read_message_json(raw, 20000))["attachments"][0]["size"]; }, 5);
  std::printf(
      "read_message_json %.1f MB message: %.1f ms, attachment %zu bytes, "
      "peak RSS %ld MB before reading, %ld MB after\n",
      raw.size() / 1e6, t * 1e3, size, before / 1024, peak_rss_kb() / 1024);
}

// 4,000 visible and 4,000 attribute references to one 200 KB image in a
// blank-text HTML body, read with the default 20,000 characters. Runs first,
// so the peak memory it reports is its own.
void bench_inline_references() {
  std::string html;
  for (int i = 0; i < 4000; ++i) html += "<img src=\"cid:big@x\"> cid:big@x ";
  std::string raw =
      "From: a@example.org\r\nSubject: inline\r\n"
      "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\n"
      "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\n"
      "Content-Type: text/plain\r\n\r\n\r\n--a\r\nContent-Type: text/html\r\n\r\n" +
      html +
      "\r\n--a--\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <big@x>\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  for (int i = 0; i < 200 * 1024 / 57; ++i) {
    raw += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA\r\n";
  }
  raw += "--r--\r\n";
  const long before = peak_rss_kb();
  std::size_t chars = 0;
  const double t = best_seconds(
      [&] { chars = (*vb::read_message_json(raw, 20000))["text"].get<std::string>().size(); }, 1);
  std::printf("inline references (%.0f KB message): %.1f ms, text %zu bytes, peak RSS %ld MB -> %ld MB\n",
              raw.size() / 1e3, t * 1e3, chars, before / 1024, peak_rss_kb() / 1024);
}

// A 200 KB value of repeated "=?a?B?x" in one header of a message, read
// whole and as a listing summary.
void bench_hostile_headers() {
  std::string hostile;
  while (hostile.size() < 200 * 1024) hostile += "=?a?B?x";
  const std::pair<const char*, std::string> cases[] = {
      {"Subject", "Subject: " + hostile},
      {"Message-ID", "Message-ID: " + hostile},
      {"From name", "From: " + hostile + " <a@example.org>"},
      {"Content-Type name", "Content-Type: text/plain; name=\"" + hostile + "\""},
      {"Content-Disposition", "Content-Disposition: attachment; filename=\"" + hostile + "\""},
  };
  for (const auto& [name, header] : cases) {
    const std::string block = "To: b@example.org\r\n" + header + "\r\n\r\n";
    const std::string raw = block + "body\r\n";
    const double read = best_seconds([&] { (void)vb::read_message_json(raw, 20000); }, 1);
    const double listed =
        best_seconds([&] { (void)vb::message_summary(1, {}, std::nullopt, block); }, 1);
    std::printf("200 KB %-20s read %8.2f ms | summary %8.2f ms\n", name, read * 1e3,
                listed * 1e3);
  }
}

}  // namespace

int main() {
  bench_inline_references();
  bench_hostile_headers();
  bench_conversion("html_to_text", vb::html_to_text);
  bench_conversion("html_body_text", vb::html_body_text);
  bench_read_message();
  return 0;
}
