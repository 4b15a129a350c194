// Throughput of the IMAP response parser: a 50 MB FETCH stream made of
// literals against a plain memcpy of the same bytes, and many short LIST and
// FETCH lines at growing counts (the time per line should stay flat), and
// the summary made of one realistic header block (the per-message work of
// a listing beyond the parser).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imap/protocol.h"
#include "imap/records.h"

namespace {

// The parser and the memcpy baseline both step by this size, so their throughputs compare like
// with like. At 65,536 bytes a chunk is slightly longer than one generated literal response (about
// 61,500 bytes), so literals regularly straddle chunk borders and the parser has to carry partial
// ones over.
constexpr std::size_t kChunk = 64 * 1024;

// Appends whole FETCH responses until the total is reached, so the result overshoots by up to one
// response plus the tagged line. For 50 MB that is about 850 messages.
std::string literal_stream(std::size_t total) {
  std::string body(60 * 1024, 'a');
  // Overwrites two bytes at 76, 154, 232 and so on, giving mail-like lines of 76 characters plus
  // CRLF. Replacing two bytes by two keeps the body at 61,440 bytes, and the literal's announced
  // size is read from it afterwards.
  for (std::size_t i = 76; i < body.size(); i += 78) body.replace(i, 2, "\r\n");
  std::string out;
  for (std::uint32_t uid = 1; out.size() < total; ++uid) {
    out += "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
           " FLAGS (\\Seen) BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
  }
  return out + "A1 OK done\r\n";
}

// Odd numbers give a LIST line and even ones a FETCH line, so a count of 1000 yields 500 of each,
// plus one tagged line at the end.
std::string short_lines(std::size_t count) {
  std::string out;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i % 2) {
      out += "* LIST (\\HasNoChildren) \"/\" \"Folder " + std::to_string(i) + "\"\r\n";
    } else {
      out += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) +
             " FLAGS (\\Seen $Label) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\")\r\n";
    }
  }
  return out + "A1 OK done\r\n";
}

// One parser lives across all chunks because a response may begin in one and end in a later one.
std::size_t parse_in_chunks(const std::string& stream) {
  vb::imap::ResponseParser parser;
  vb::imap::Response response;
  std::string error;
  std::size_t responses = 0;
  for (std::size_t pos = 0; pos < stream.size(); pos += kChunk) {
    // Going through a string_view hands over the chunk without building a temporary string; substr
    // shortens the last chunk by itself.
    parser.feed(std::string_view(stream).substr(pos, kChunk));
    while (parser.next(response, error) == vb::imap::ResponseParser::Outcome::Ready) ++responses;
  }
  return responses;
}

void BM_ParseLiteralStream(benchmark::State& state) {
  // Built before the timed loop, so generating the data is not measured.
  const std::string stream = literal_stream(50u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(parse_in_chunks(stream));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ParseLiteralStream)->Unit(benchmark::kMillisecond);

void BM_MemcpyLiteralStream(benchmark::State& state) {
  const std::string stream = literal_stream(50u << 20);
  // The least any reader does: copy every received chunk once.
  std::vector<char> chunk(kChunk);
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < stream.size(); pos += kChunk) {
      // memcpy does not clamp as substr does, so the last, shorter chunk needs its length worked
      // out.
      std::size_t n = std::min(kChunk, stream.size() - pos);
      std::memcpy(chunk.data(), stream.data() + pos, n);
      benchmark::DoNotOptimize(chunk.data());
      // Makes the copied bytes count as observed; otherwise the compiler could drop copies that
      // the next round overwrites.
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemcpyLiteralStream)->Unit(benchmark::kMillisecond);

void BM_ParseShortLines(benchmark::State& state) {
  const std::string stream = short_lines(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_in_chunks(stream));
  // Gives the complexity fit its N. Linear growth over 1,000, 10,000 and 100,000 lines means a
  // flat cost per line.
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseShortLines)->RangeMultiplier(10)->Range(1000, 100000)->Complexity()
    ->Unit(benchmark::kMillisecond);

// A header block as a mailing list delivers it: trace and signature fields
// first, then the ones a summary reads, encoded words included.
std::string realistic_header(int i) {
  // The number goes into four fields, so no two blocks are identical.
  const std::string n = std::to_string(i);
  return "Return-Path: <bounce-" + n + "@mail.example.net>\r\n"
         "Received: from mail.example.net (mail.example.net [192.0.2.7])\r\n"
         "\tby mx.example.org (Postfix) with ESMTPS id 4Q0000" + n + "\r\n"
         "\tfor <bench@example.org>; Mon, 1 Jan 2024 10:00:00 +0000 (UTC)\r\n"
         "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=s1;\r\n"
         "\th=from:to:subject:date:message-id; bh=" + std::string(44, 'b') + ";\r\n"
         "\tb=" + std::string(172, 's') + "\r\n"
         "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.de>\r\n"
         "To: Bench <bench@example.org>, team@example.org\r\nCc: Ops <ops@example.org>\r\n"
         "Subject: =?UTF-8?Q?Status_report_" + n + "_=E2=80=94_caf=C3=A9?=\r\n"
         "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <m" + n + ".ab12cd34@example.net>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\nList-Id: <status.example.net>\r\n\r\n";
}

void BM_MessageSummary(benchmark::State& state) {
  std::vector<std::string> blocks;
  // One iteration summarises all 200 blocks, so the reported time is for 200 messages, while the
  // item rate counts single messages.
  for (int i = 0; i < 200; ++i) blocks.push_back(realistic_header(i));
  const std::optional<std::string> internal = "01-Jan-2024 10:00:05 +0000";
  for (auto _ : state) {
    for (const std::string& block : blocks) {
      benchmark::DoNotOptimize(vb::message_summary(7, {"\\Seen"}, internal, block));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blocks.size()));
}
BENCHMARK(BM_MessageSummary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
