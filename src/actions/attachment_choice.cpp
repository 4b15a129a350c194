/*
 * Turns a request's raw arguments into one validated choice, then applies that choice to a
 * message's structure. The first step needs no message, so argument mistakes can be reported
 * before one is fetched. The second numbers every attachment from 0 and then returns all of them,
 * the one at an index, or the one whose name matches. Failures come back as finished sentences for
 * the user, naming the UID once a message is involved.
 */
#include "actions/attachment_choice.h"

#include "common/text.h"
#include "parser/mime_parts.h"

namespace vb {
namespace {

std::string uid_text(std::uint32_t uid) { return "UID " + std::to_string(uid); }

std::string listed(const std::vector<ChosenPart>& parts) {
  std::vector<std::string> items;
  for (const ChosenPart& p : parts) {
    items.push_back((p.filename ? quoted_form(*p.filename) : std::string("(no name)")) + " (" +
                    std::to_string(p.index) + ")");
  }
  return join(items, ", ");
}

// The match is exact, and a part without a filename never matches, not even an empty name. Several
// matches are an error that lists their indexes, since picking one would be a guess.
Result<std::vector<ChosenPart>, std::string> by_name(std::vector<ChosenPart> all,
                                                     const std::string& name, std::uint32_t uid) {
  std::vector<ChosenPart> matching;
  std::vector<std::string> indexes;
  for (const ChosenPart& p : all) {
    if (p.filename && *p.filename == name) {
      matching.push_back(p);
      indexes.push_back(std::to_string(p.index));
    }
  }
  if (matching.size() == 1) return matching;
  if (matching.empty()) {
    return Err(uid_text(uid) + " has no attachment named " + quoted_form(name) +
               "; its attachments: " + listed(all));
  }
  return Err(uid_text(uid) + " has " + std::to_string(matching.size()) + " attachments named " +
             quoted_form(name) + " (indexes " + join(indexes, ", ") + "); pass index instead");
}

}  // namespace

Result<AttachmentChoice, std::string> attachment_choice(std::optional<std::uint32_t> index,
                                                        std::optional<std::string> name,
                                                        bool all, bool allow_all,
                                                        std::string_view prefix) {
  const std::string p(prefix);
  // Counts presence, not value, so index 0 and an empty name both count as given. Without
  // allow_all, the all flag is ignored and cannot cause a conflict.
  const int given = (index ? 1 : 0) + (name ? 1 : 0) + (all && allow_all ? 1 : 0);
  if (given == 0) {
    return Err(allow_all ? p + "index, " + p + "name or " + p + "all is required"
                         : p + "index or " + p + "name is required");
  }
  if (given > 1) {
    return Err(allow_all ? "give only one of " + p + "index, " + p + "name and " + p + "all"
                         : "give only one of " + p + "index and " + p + "name");
  }
  AttachmentChoice choice;
  if (index) {
    choice.index = *index;
  } else if (name) {
    choice.by = AttachmentChoice::By::Name;
    choice.name = std::move(*name);
  } else {
    // Exactly one argument was given, so only all is left here.
    choice.by = AttachmentChoice::By::All;
  }
  return choice;
}

// The results point into the structure, which must outlive them.
Result<std::vector<ChosenPart>, std::string> choose_parts(const imap::BodyPart& structure,
                                                          const AttachmentChoice& choice,
                                                          std::uint32_t uid) {
  std::vector<ChosenPart> all;
  for (const imap::BodyPart* part : imap::attachment_parts(structure)) {
    // The size before the push is the new part's index: 0, 1, 2.
    all.push_back({static_cast<std::uint32_t>(all.size()), part,
                   filename_from_parameters(part->disposition_parameters, part->parameters)});
  }
  // Also keeps the size() - 1 below from wrapping around.
  if (all.empty()) return Err(uid_text(uid) + " has no attachments");
  switch (choice.by) {
    case AttachmentChoice::By::All:
      return all;
    case AttachmentChoice::By::Name:
      return by_name(std::move(all), choice.name, uid);
    case AttachmentChoice::By::Index:
      break;
  }
  // With three attachments, index 3 fails and the message offers 0 to 2.
  if (choice.index >= all.size()) {
    return Err(uid_text(uid) + " has no attachment " + std::to_string(choice.index) + " (it has " +
               std::to_string(all.size()) + ": 0 to " + std::to_string(all.size() - 1) + ")");
  }
  return std::vector<ChosenPart>{all[choice.index]};
}

}  // namespace vb
