// Fuzz target for the IMAP response parser: the input is parsed whole and
// again in pieces whose sizes come from the input itself; both runs must
// hand out the same responses and agree on where an error occurs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "imap/protocol.h"

namespace {

struct Run {
  std::vector<std::string> summaries;
  std::string error;
};

std::string summary(const vb::imap::Response& r) {
  std::string out = std::to_string(static_cast<int>(r.kind)) + "|" + r.tag + "|" +
                    r.status_line() + "|" + r.name() + "|" + std::to_string(r.data.size());
  for (const auto& v : r.data) out += "|" + std::to_string(v.text.size() + v.items.size());
  return out;
}

void drain(vb::imap::ResponseParser& parser, Run& run) {
  vb::imap::Response response;
  while (run.error.empty()) {
    auto outcome = parser.next(response, run.error);
    if (outcome != vb::imap::ResponseParser::Outcome::Ready) return;
    run.summaries.push_back(summary(response));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Run whole;
  {
    vb::imap::ResponseParser parser;
    parser.feed(input);
    drain(parser, whole);
  }
  Run pieces;
  {
    vb::imap::ResponseParser parser;
    std::size_t pos = 0, i = 0;
    while (pos < input.size() && pieces.error.empty()) {
      std::size_t step = 1 + (size > 0 ? data[i++ % size] % 17 : 0);
      std::size_t n = std::min(step, input.size() - pos);
      parser.feed(input.substr(pos, n));
      pos += n;
      drain(parser, pieces);
    }
  }
  if (whole.summaries != pieces.summaries || whole.error != pieces.error) std::abort();
  (void)vb::imap::quote_string(input);
  return 0;
}
