/*
 * Turns a send request into a message ready to send, or into a JSON preview of one. Requests are
 * meant to pass through flatten_request, then check_request, then compose: the recipient limit
 * counts list items, so entries joined by commas must be split first. compose checks only the
 * attachments and relies on the earlier step for recipients and subject. Checks return the first
 * complaint as text, or nothing when all is well.
 */
#include "actions/compose.h"

#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "common/utf16.h"
#include "parser/text.h"
#include "smtp/message_id.h"

namespace vb {

std::vector<std::string> flatten_recipients(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    for (std::string_view piece : split(item, ',')) {
      std::string_view trimmed = trim(piece);
      if (!trimmed.empty()) out.emplace_back(trimmed);
    }
  }
  return out;
}

SendRequest flatten_request(SendRequest request) {
  request.to = flatten_recipients(request.to);
  request.cc = flatten_recipients(request.cc);
  request.bcc = flatten_recipients(request.bcc);
  return request;
}

std::optional<std::string> check_request(const SendRequest& request, std::uint32_t max_recipients) {
  if (request.to.empty()) return "no recipients \u2014 `to` is required";
  if (auto failure = check_recipient_addresses(request, max_recipients)) return failure;
  // A subject made only of blanks counts as missing.
  if (trim(request.subject).empty()) return "subject is required";
  if (!request.html && !request.text) return std::string(kNothingToSend);
  return std::nullopt;
}

std::optional<std::string> check_recipient_addresses(const SendRequest& request,
                                                     std::uint32_t max_recipients) {
  // The limit covers all three lists together, so 3 + 4 + 5 recipients count as 12.
  std::size_t total = request.to.size() + request.cc.size() + request.bcc.size();
  if (total > max_recipients) {
    return std::to_string(total) + " recipients exceeds the safety limit of " +
           std::to_string(max_recipients) + " (raise it with --max-recipients if this is deliberate)";
  }
  for (const auto* list : {&request.to, &request.cc, &request.bcc}) {
    for (const auto& recipient : *list) {
      if (recipient.find('@') == std::string::npos) return recipient + " is not an e-mail address";
    }
  }
  return std::nullopt;
}

std::optional<std::string> append_signature(const std::optional<std::string>& html, bool append,
                                            const std::optional<std::string>& signature) {
  // Without an HTML body there is nothing to append to, so a text-only message gets no signature.
  if (!html) return std::nullopt;
  if (!append || !signature || trim(*signature).empty()) return html;
  return *html + "<p></p>" + signature_fragment(*signature);
}

std::string from_mailbox(const std::optional<std::string>& display_name, const std::string& address) {
  if (!display_name) return address;
  std::string name(trim(*display_name));
  // A name equal to the address would only repeat it, so the bare address is used.
  if (name.empty() || name == address) return address;
  if (name.find_first_of("@<>,;:\\\"") == std::string::npos) return name + " <" + address + ">";
  // Backslashes are doubled first; in the other order, those added before the quotes would be
  // doubled too. The name A "B" becomes "A \"B\"" in front of the address.
  std::string escaped = replace_all(replace_all(name, "\\", "\\\\"), "\"", "\\\"");
  return "\"" + escaped + "\" <" + address + ">";
}

std::string attachment_filename(std::string_view path) {
  // Cuts at the last separator of either kind, so "docs\2024/a.pdf" gives "a.pdf".
  std::size_t cut = path.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return make_valid_utf8(name);
}

namespace {

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path_from_utf8(path), ec) && !ec;
}

// The first complaint about one attachment path, if any.
std::optional<std::string> check_attachment(const std::string& path,
                                            const std::filesystem::path& database) {
  if (!is_regular_file(path)) return "attachment not found: " + path;
  std::error_code ec;
  // Resolves symbolic links, so a link elsewhere that leads into the data folder is judged by
  // where it really points.
  const std::filesystem::path real = std::filesystem::canonical(path_from_utf8(path), ec);
  if (ec) return "refusing to attach " + path + ": its location cannot be resolved (" + ec.message() + ")";
  if (inside_data_folder(real, database)) {
    return "refusing to attach " + path + ": it is inside Vornel's data folder";
  }
  return std::nullopt;
}

}  // namespace

bool inside_data_folder(const std::filesystem::path& real, const std::filesystem::path& database) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = database.parent_path();
  // A database given as a bare file name has no parent path; its folder is then the current
  // directory.
  if (folder.empty()) folder = ".";
  // Compared by identity (device and inode, or the file index on Windows)
  // rather than by text, so letter case, short names and mount aliases do
  // not hide the folder.
  for (fs::path dir = real.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::equivalent(dir, folder, ec)) return true;
    // The root is its own parent, so without this the loop would not end.
    if (dir == dir.parent_path()) break;
  }
  // Catches a hard link to the database that lies outside its folder, since both names share one
  // identity.
  return fs::equivalent(real, database, ec);
}

Result<OutgoingMessage, std::string> compose(const SendRequest& request, const Account& account,
                                             const std::filesystem::path& database) {
  OutgoingMessage message;
  // Appended before the text is derived, so text made from the HTML includes the signature. Text
  // supplied by the request is used as it is.
  message.html = append_signature(request.html, request.append_signature, account.signature_html);
  if (request.text) {
    message.text = request.text;
  } else if (message.html) {
    message.text = html_to_text(*message.html);
  }
  for (const auto& path : request.attachments) {
    if (auto failure = check_attachment(path, database)) return Err(std::move(*failure));
    // Only the name and the path are recorded; the content is not read here.
    message.attachments.push_back({attachment_filename(path), path});
  }
  // Both conditions must hold; the configured address then replaces the account's own and is used
  // without the display name.
  if (account.smtp_mode == "resend" && account.resend_from_address) {
    message.from = *account.resend_from_address;
  } else {
    message.from = from_mailbox(account.display_name, account.email);
  }
  // Built from message.from, which therefore has to be set first.
  message.message_id = new_message_id(message.from);
  message.to = request.to;
  message.cc = request.cc;
  message.bcc = request.bcc;
  message.subject = request.subject;
  message.reply_to = request.reply_to;
  return message;
}

Json render_dry_run(const OutgoingMessage& message, const Account& account,
                    const std::optional<std::string>& sent_folder) {
  Json attachments = Json::array();
  // Lists the paths as given in the request, not the shortened file names.
  for (const auto& a : message.attachments) attachments.push_back(a.path);
  return Json{{"dryRun", true},
              {"sent", false},
              {"account", account.email},
              {"from", message.from},
              {"to", message.to},
              {"cc", message.cc},
              {"bcc", message.bcc},
              {"subject", message.subject},
              {"html", json_or_null(message.html)},
              {"text", json_or_null(message.text)},
              {"attachments", attachments},
              {"wouldSaveToSent", json_or_null(sent_folder)},
              {"via", account.smtp_mode}};
}

}  // namespace vb
