/*
 * Works out the selected mailbox from a command and its answer, without touching a session.
 * selection_effect classifies the command line, and selection_after applies that effect to the
 * previous selection. Opening builds a new selection from the answer alone, closing leaves none,
 * and other commands adjust the old one response by response.
 */
#include "imap/selection.h"

#include "common/text.h"

namespace vb::imap {
namespace {

// The number after `name` in a response code such as "UIDVALIDITY 7".
std::optional<std::uint32_t> code_number(const Response& response, std::string_view name) {
  const std::string_view code = response.code;
  const std::size_t blank = code.find(' ');
  // A code without a blank, such as "READ-ONLY", carries no number. For "UIDVALIDITY 7" the text
  // before the blank is compared in any case and "7" is parsed.
  if (blank == std::string_view::npos || !iequals_ascii(code.substr(0, blank), name)) {
    return std::nullopt;
  }
  return parse_u32(code.substr(blank + 1));
}

bool has_code(const Response& response, std::string_view code) {
  return iequals_ascii(response.code, code);
}

Selection opened(const SelectionEffect& effect, const std::vector<Response>& untagged,
                 const Response& tagged) {
  // The counters start at 0 and nothing is carried over from the mailbox selected before.
  // READ-ONLY is looked for in the tagged response, so a SELECT can also end up read-only.
  Selection s{effect.mailbox, effect.read_only || has_code(tagged, "READ-ONLY"), 0, 0, 0};
  for (const Response& r : untagged) {
    if (r.name() == "EXISTS") s.exists = r.data[0].number().value_or(0);
    if (auto n = code_number(r, "UIDVALIDITY")) s.uid_validity = *n;
    if (auto n = code_number(r, "UIDNEXT")) s.uid_next = *n;
  }
  return s;
}

}  // namespace

SelectionEffect selection_effect(std::string_view command) {
  const std::size_t blank = command.find(' ');
  // Without a blank, find gives npos and substr takes the whole command, as for "CLOSE".
  const std::string verb = to_lower_ascii(command.substr(0, blank));
  SelectionEffect effect;
  if (verb == "select" || verb == "examine") {
    effect.kind = SelectionEffect::Kind::Open;
    effect.read_only = verb == "examine";
    if (blank != std::string_view::npos) effect.mailbox = std::string(command.substr(blank + 1));
  } else if (verb == "close" || verb == "unselect") {
    effect.kind = SelectionEffect::Kind::Close;
  }
  return effect;
}

std::optional<Selection> selection_after(std::optional<Selection> before,
                                         const SelectionEffect& effect,
                                         const std::vector<Response>& untagged,
                                         const Response& tagged) {
  switch (effect.kind) {
    case SelectionEffect::Kind::Open:
      return opened(effect, untagged, tagged);
    case SelectionEffect::Kind::Close:
      return std::nullopt;
    case SelectionEffect::Kind::Keep:
      break;
  }
  if (!before) return std::nullopt;
  // Order matters: the responses are applied as the server sent them, since an EXISTS is judged
  // against the count left by earlier EXPUNGEs.
  for (const Response& r : untagged) {
    if (r.code.empty()) {  // most of a command's answer: FETCH lines and counts
      const std::string name = r.name();
      if (name == "EXISTS") {
        const std::uint32_t exists = r.data[0].number().value_or(0);
        // New messages took uids from UIDNEXT; how many is not said.
        if (exists > before->exists) before->uid_next = 0;
        before->exists = exists;
      } else if (name == "EXPUNGE" && before->exists > 0) {
        // The guard keeps the unsigned count from wrapping below 0. A removal leaves uid_next
        // alone, since it uses up no uids.
        --before->exists;
      }
      continue;
    }
    if (auto n = code_number(r, "UIDNEXT")) {
      // A UIDNEXT that follows the EXISTS makes the value known again after arrivals cleared it.
      before->uid_next = *n;
    } else if (auto n = code_number(r, "UIDVALIDITY"); n && *n != before->uid_validity) {
      return std::nullopt;
    } else if (has_code(r, "CLOSED")) {
      return std::nullopt;
    }
  }
  return before;
}

}  // namespace vb::imap
