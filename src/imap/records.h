// The records built from IMAP answers: FolderInfo from one LIST response and
// MessageSummary from one FETCH response (header block parsed with GMime).
// Pure conversions; no I/O, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

struct FolderInfo {
  std::string name;
  std::string path;
  std::vector<std::string> attributes;  // rendered: "\NoSelect", "Trash", ...
  std::optional<std::string> delimiter;
};

struct MessageSummary {
  std::uint32_t uid = 0;
  std::optional<std::string> subject;
  std::optional<std::string> from;
  std::vector<std::string> to;
  std::optional<std::int64_t> date;  // seconds since the Unix epoch
  std::vector<std::string> flags;
  std::string message_id;  // normalised, lower case; empty when absent
  // The ids of In-Reply-To and References, normalised the same way, in
  // order and without repeats: the messages this one follows.
  std::vector<std::string> references;
};

// One LIST response: raw attributes as the server sent them (with their
// backslash), the delimiter (nullopt for NIL) and the mailbox name.
FolderInfo folder_info(const std::vector<std::string>& attributes,
                       std::optional<std::string> delimiter, std::string name);

// One FETCH response's items. `internal_date` is the raw INTERNALDATE text.
MessageSummary message_summary(std::uint32_t uid, std::vector<std::string> flags,
                               const std::optional<std::string>& internal_date,
                               std::string_view header_block);

// "{name} <{address}>", the name, the address, or "" (see the listing rules).
std::string mailbox_text(const std::optional<std::string>& name,
                         const std::optional<std::string>& address);

// Seconds since the epoch of an RFC 3501 date-time ("17-Jul-1996 02:44:25 -0700").
std::optional<std::int64_t> parse_internal_date(std::string_view text);

}  // namespace vb
