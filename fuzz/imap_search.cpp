// Fuzz target for the search pieces: the input is parsed as server
// responses and read as a SEARCH / SORT / ESEARCH answer (no uid twice, the
// count agrees), expanded as a uid set, and used as search text, whose
// command must announce each literal with its exact size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "imap/search.h"

namespace {

void check_answer(std::string_view input) {
  vb::imap::ResponseParser parser;
  parser.feed(input);
  std::vector<vb::imap::Response> responses;
  vb::imap::Response response;
  std::string error;
  while (parser.next(response, error) == vb::imap::ResponseParser::Outcome::Ready) {
    responses.push_back(response);
  }
  auto answer = vb::imap::search_answer(responses);
  if (!answer.ok()) return;
  std::set<std::uint32_t> distinct(answer->uids.begin(), answer->uids.end());
  if (distinct.size() != answer->uids.size() || answer->count != answer->uids.size() ||
      distinct.count(0) > 0) {
    std::abort();
  }
}

void check_command(std::string_view input) {
  vb::imap::SearchCriteria criteria;
  criteria.subject = std::string(input);
  criteria.from = std::string(input.substr(0, input.size() / 2));
  for (bool plus : {false, true}) {
    auto command = vb::imap::search_command(criteria, 7, {.sort = plus, .literal_plus = plus});
    if (!command.ok()) continue;
    const auto& parts = command.value();
    if (parts.lines.size() != parts.literals.size() + 1) std::abort();
    for (std::size_t i = 0; i < parts.literals.size(); ++i) {
      const std::string marker = "{" + std::to_string(parts.literals[i].size()) +
                                 (plus ? "+}" : "}");
      const std::string& line = parts.lines[i];
      if (line.size() < marker.size() ||
          line.compare(line.size() - marker.size(), marker.size(), marker) != 0) {
        std::abort();
      }
    }
    for (const std::string& line : parts.lines) {
      if (!vb::imap::safe_command_text(line)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_answer(input);
  check_command(input);
  auto set = vb::imap::expand_uid_set(input, 100000);
  if (set.ok() && set->size() > 100000) std::abort();
  return 0;
}
