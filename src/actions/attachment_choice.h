// Which attachments of a message a request means: by index in the list that
// reading shows, by exact file name, or all of them; checking the request's
// arguments and picking the parts out of the message's structure, with the
// errors a user sees. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "imap/body_structure.h"

namespace vb {

struct AttachmentChoice {
  enum class By { Index, Name, All };
  By by = By::Index;
  std::uint32_t index = 0;
  std::string name;
};

// Exactly one of `index`, `name` and `all` (when `allow_all`) must be given.
// Errors name the arguments with `prefix` in front ("--" on the command
// line): "{p}index or {p}name is required", "give only one of {p}index and
// {p}name" (and "{p}all" where allowed).
Result<AttachmentChoice, std::string> attachment_choice(std::optional<std::uint32_t> index,
                                                        std::optional<std::string> name,
                                                        bool all, bool allow_all,
                                                        std::string_view prefix);

// One attachment picked from a message's structure.
struct ChosenPart {
  std::uint32_t index = 0;              // in the attachment list of a read
  const imap::BodyPart* part = nullptr;  // points into the structure
  std::optional<std::string> filename;  // decoded, as a read shows it
};

// The parts the choice names, in list order. Errors: "UID {uid} has no
// attachments", "UID {uid} has no attachment {index} (it has {n}: 0 to
// {n-1})", "UID {uid} has no attachment named {name}; its attachments: ...",
// "UID {uid} has {k} attachments named {name} (indexes ...); pass index".
Result<std::vector<ChosenPart>, std::string> choose_parts(const imap::BodyPart& structure,
                                                          const AttachmentChoice& choice,
                                                          std::uint32_t uid);

}  // namespace vb
