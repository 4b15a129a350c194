// Fuzz target for the SMTP client's own text handling: the reply parser is
// fed the input whole and in pieces whose sizes come from the input, and
// both runs must yield the same replies and the same error; every reply's
// EHLO keywords are read; the DATA payload and line-end conversion keep
// their guarantees, also when the payload is sent in slices; base64 round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "smtp/protocol.h"

namespace {

struct Run {
  std::vector<std::string> replies;
  std::string error;
};

void drain(vb::SmtpReplyParser& parser, Run& run) {
  while (run.error.empty()) {
    auto reply = parser.next();
    if (!reply) return;
    if (!reply->ok()) {
      run.error = reply->error().text();
      return;
    }
    run.replies.push_back((*reply)->describe() + "|" + std::to_string((*reply)->lines.size()));
    (void)vb::parse_ehlo(**reply);
  }
}

// Every LF is preceded by CR and every CR followed by LF.
bool crlf_only(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Run whole;
  {
    vb::SmtpReplyParser parser;
    parser.feed(input);
    drain(parser, whole);
  }
  Run pieces;
  {
    vb::SmtpReplyParser parser;
    std::size_t pos = 0, i = 0;
    while (pos < input.size() && pieces.error.empty()) {
      std::size_t step = 1 + (size > 0 ? data[i++ % size] % 13 : 0);
      std::size_t n = std::min(step, input.size() - pos);
      parser.feed(input.substr(pos, n));
      pos += n;
      drain(parser, pieces);
    }
  }
  if (whole.replies != pieces.replies || whole.error != pieces.error) std::abort();

  const std::string normal = vb::normalize_crlf(input);
  if (!crlf_only(normal) || vb::normalize_crlf(normal) != normal) std::abort();
  const std::string payload = vb::dot_stuff(input);
  if (!crlf_only(payload) || payload.size() < 3 ||
      payload.compare(payload.size() - 3, 3, ".\r\n") != 0) {
    std::abort();
  }
  // The payload ends at its first line that is a lone dot, and nowhere before.
  if (payload.find("\r\n.\r\n") != payload.size() - 5 && payload != ".\r\n") std::abort();
  // Sent slice by slice from the CRLF form, the payload is the same.
  std::string sliced;
  std::string scratch;
  const std::size_t step = 1 + (size > 0 ? data[0] % 17 : 0);
  for (std::size_t at = 0; at < normal.size(); at += step) {
    sliced += vb::stuffed_slice(normal, at, std::min(at + step, normal.size()), scratch);
  }
  sliced += vb::data_terminator(normal);
  if (sliced != vb::dot_stuff(normal)) std::abort();
  if (vb::base64_decode(vb::base64_encode(input)) != std::string(input)) std::abort();
  return 0;
}
