#include "parser/inline_parts.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <limits>
#include <memory>

#include "common/text.h"
#include "parser/text.h"

namespace vb {
namespace {

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

std::string data_uri(const InlinePart& part) {
  std::unique_ptr<gchar, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(part.bytes.data()), part.bytes.size()),
      &g_free);
  return "data:" + part.media_type + ";base64," + encoded.get();
}

// The straightforward form: every URI written out in full, then converted
// and cut. The bounded form must give the same text.
std::string expanded_then_cut(std::string html, const std::vector<InlinePart>& parts,
                              std::size_t limit) {
  for (const InlinePart& part : parts) html = replace_all(html, "cid:" + part.id, data_uri(part));
  return std::string(first_chars(html_to_text(html), limit));
}

TEST(HtmlTextWithInlineParts, EqualsFullExpansionThenCut) {
  const std::vector<InlinePart> parts = {
      {"logo@x", "image/png", "\x89PNG\r\n"},  // 6 bytes: base64 without padding
      {"a", "image/gif", "GIF8"},             // padded; also a prefix of the next id
      {"ab", "text/plain", "hello"},
      {"empty", "application/octet-stream", ""},
      {"slash", "image/jpeg", std::string("\x00\x00\x3F", 3)},  // base64 ends in '/'
  };
  const std::vector<std::string> bodies = {
      "<p>see cid:logo@x and <img src=\"cid:logo@x\"> and cid:other</p>",
      "cid:a cid:ab cid:abc",  // the shorter id, listed first, takes all three
      "<div>cid:empty</div><br>cid:logo@x&amp;cid:a&lt;",
      "<title>cid:logo@x</title>body <style>x{background:url(cid:a)}</style>cid:ab",
      "<script src=cid:slash>hidden</script> shown cid:slash",  // the URI ends the tag with '/'
      "  cid:logo@x  \n\n\n  cid:a  ",
      "\xC3\xA9t\xC3\xA9 cid:logo@x \xE2\x82\xAC",
      "no references at all",
      "",
  };
  for (const std::string& body : bodies) {
    for (std::size_t limit : {kAll, std::size_t{0}, std::size_t{1}, std::size_t{4},
                              std::size_t{9}, std::size_t{12}, std::size_t{30}}) {
      EXPECT_EQ(html_text_with_inline_parts(body, parts, limit),
                expanded_then_cut(body, parts, limit))
          << "body: " << body << "\nlimit: " << limit;
    }
  }
}

TEST(HtmlTextWithInlineParts, CostsNoMoreThanTheLimitForManyReferencesToALargePart) {
  InlinePart image{"big@x", "image/png", std::string(200'000, '\x7F')};
  std::string html;
  for (int i = 0; i < 4000; ++i) html += "<img src=\"cid:big@x\"> cid:big@x ";
  const std::string text = html_text_with_inline_parts(html, {image}, 1001);
  EXPECT_EQ(text.size(), 1001u);  // all ASCII
  EXPECT_EQ(text.substr(0, 25), "data:image/png;base64,f39");

  // References only in attributes leave nothing to expand.
  std::string hidden;
  for (int i = 0; i < 4000; ++i) hidden += "<img src=\"cid:big@x\">";
  EXPECT_EQ(html_text_with_inline_parts(hidden + "done", {image}, kAll), "done");
}

}  // namespace
}  // namespace vb
