// The steps of a send before any network use: recipient flattening, the
// request checks, composition of the OutgoingMessage and the dry-run
// rendering. Pure apart from examining attachment paths and drawing the
// random Message-ID; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/send.h"
#include "common/json.h"
#include "smtp/message.h"
#include "store/store.h"

namespace vb {

inline constexpr const char* kNothingToSend = "nothing to send \u2014 provide html or text";

// Every item split at commas, pieces trimmed, empty pieces dropped.
std::vector<std::string> flatten_recipients(const std::vector<std::string>& items);

// The request with its three recipient lists flattened.
SendRequest flatten_request(SendRequest request);

// The recipient cap, then an at sign in each recipient (to, cc, bcc).
std::optional<std::string> check_recipient_addresses(const SendRequest& request,
                                                     std::uint32_t max_recipients);

// The first failing check on a flattened request, in order: recipients
// present, recipient cap, an at sign in each, subject, a body.
std::optional<std::string> check_request(const SendRequest& request, std::uint32_t max_recipients);

// The HTML body with the signature appended when asked and not blank.
std::optional<std::string> append_signature(const std::optional<std::string>& html,
                                            bool append, const std::optional<std::string>& signature);

// The From text for a display name and an address, quoted when needed.
std::string from_mailbox(const std::optional<std::string>& display_name, const std::string& address);

// The final component of a path, either slash counting as a separator.
std::string attachment_filename(std::string_view path);

// Whether `real` (a canonical path: absolute, links resolved) lies inside the
// folder holding `database`, or is the database itself under another name.
// That folder holds the client's secrets, so nothing in it may leave as an
// attachment.
bool inside_data_folder(const std::filesystem::path& real, const std::filesystem::path& database);

// The message for a checked, flattened request, with a fresh Message-ID; or, for the first bad
// path, "attachment not found: {path}" (not a regular file) or "refusing to attach {path}: ..."
// (inside the folder holding `database` once links are followed, see inside_data_folder, or
// its location cannot be resolved).
Result<OutgoingMessage, std::string> compose(const SendRequest& request, const Account& account,
                                             const std::filesystem::path& database);

// The JSON object answered by a dry run.
Json render_dry_run(const OutgoingMessage& message, const Account& account,
                    const std::optional<std::string>& sent_folder);

}  // namespace vb
