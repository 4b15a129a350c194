// Fuzz target for the IMAP response parser: the input is parsed whole and
// again in pieces whose sizes come from the input itself; both runs must
// hand out the same responses and agree on where an error occurs. A third
// run streams every literal to a sink and must agree on the number of
// responses and the error. Every BODYSTRUCTURE value found is parsed too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "imap/body_structure.h"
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

void parse_structures(const vb::imap::Response& r) {
  if (r.data.size() < 3 || !r.data[2].is_list()) return;
  const auto& items = r.data[2].items;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (!items[i].is_atom("BODYSTRUCTURE")) continue;
    auto structure = vb::imap::parse_body_structure(items[i + 1]);
    if (structure.ok()) (void)vb::imap::attachment_parts(*structure);
  }
}

void drain(vb::imap::ResponseParser& parser, Run& run) {
  vb::imap::Response response;
  while (run.error.empty()) {
    auto outcome = parser.next(response, run.error);
    if (outcome != vb::imap::ResponseParser::Outcome::Ready) return;
    run.summaries.push_back(summary(response));
    parse_structures(response);
  }
}

// Takes every literal and counts its bytes.
struct CountingSink : vb::imap::LiteralSink {
  std::uint64_t announced = 0, received = 0;
  bool take_literal(std::string_view, std::uint64_t size) override {
    announced += size;
    return true;
  }
  void literal_bytes(std::string_view bytes) override { received += bytes.size(); }
};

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
  Run streamed;
  {
    vb::imap::ResponseParser parser;
    CountingSink sink;
    parser.set_literal_sink(&sink);
    for (std::size_t pos = 0; pos < input.size() && streamed.error.empty(); pos += 7) {
      parser.feed(input.substr(pos, 7));
      drain(parser, streamed);
    }
    if (sink.received > sink.announced) std::abort();
  }
  if (streamed.summaries.size() != whole.summaries.size() || streamed.error != whole.error) {
    std::abort();
  }
  (void)vb::imap::quote_string(input);
  return 0;
}
