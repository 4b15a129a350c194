// Feeds arbitrary bytes through message reading and every text conversion.
// Fails (aborts) on a crash or on output that is not valid UTF-8.
#include "parser/message.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/text.h"
#include "parser/text.h"

namespace {

void require_valid(std::string_view text) {
  if (!vb::is_valid_utf8(text)) std::abort();
}

void require_valid_strings(const vb::Json& value) {
  if (value.is_string()) {
    require_valid(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    for (const auto& item : value) require_valid_strings(item);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto result = vb::read_message_json(input, static_cast<std::uint32_t>(size % 512));
  if (result.ok()) {
    require_valid_strings(*result);
    const std::string& text = (*result)["text"].get_ref<const std::string&>();
    if (vb::count_chars(text) > size % 512) std::abort();
  } else if (result.error().kind != vb::ErrorKind::Parse) {
    std::abort();
  }

  // Valid text in, valid text out; raw bytes only need to survive.
  const std::string valid = vb::make_valid_utf8(input);
  require_valid(vb::html_to_text(valid));
  require_valid(vb::html_body_text(valid));
  require_valid(vb::tidy_text(valid));
  require_valid(vb::escape_html(valid));
  require_valid(vb::signature_fragment(valid));
  (void)vb::html_to_text(input);
  (void)vb::html_body_text(input);
  (void)vb::tidy_text(input);
  return 0;
}
