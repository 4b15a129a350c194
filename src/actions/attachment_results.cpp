/*
 * Builds the JSON objects that describe saved files and the text of a read attachment, applying
 * the character limit to that text and working out whether it is incomplete.
 */
#include "actions/attachment_results.h"

#include "common/text.h"

namespace vb {
namespace {

// An absent name becomes JSON null, so the "filename" key is there either way.
Json name_or_null(const std::optional<std::string>& name) {
  return name ? Json(*name) : Json(nullptr);
}

}  // namespace

Json saved_attachments_json(const std::string& account, const std::string& folder,
                            std::uint32_t uid, const std::string& directory,
                            const std::vector<SavedAttachment>& saved) {
  Json files = Json::array();
  for (const SavedAttachment& s : saved) {
    files.push_back({{"index", s.index},
                     {"filename", name_or_null(s.filename)},
                     {"contentType", s.content_type},
                     {"path", s.path},
                     {"size", s.size},
                     {"sha256", s.sha256}});
  }
  return {{"account", account},
          {"folder", folder},
          {"uid", uid},
          {"directory", directory},
          {"saved", std::move(files)}};
}

Json attachment_text_json(const std::string& account, const std::string& folder,
                          std::uint32_t uid, const AttachmentText& part,
                          std::uint32_t max_chars) {
  // Counts characters, not bytes: "h\xC3\xA9llo" is six bytes but five characters, so a limit of 5
  // leaves it whole.
  const bool over = count_chars(part.text) > max_chars;
  Json out = {{"account", account},
              {"folder", folder},
              {"uid", uid},
              {"index", part.index},
              {"filename", name_or_null(part.filename)},
              {"contentType", part.content_type},
              {"text", over ? std::string(first_chars(part.text, max_chars)) : part.text},
              {"truncated", over || part.cut}};
  // The key is left out, not set to null, when there are no headers.
  if (part.message) out["message"] = *part.message;
  return out;
}

}  // namespace vb
