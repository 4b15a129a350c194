#include "actions/conversation_rules.h"

#include <algorithm>
#include <set>

#include "actions/compose.h"
#include "actions/listing.h"
#include "common/text.h"
#include "parser/text.h"
#include "smtp/address.h"
#include "smtp/message_id.h"

namespace vb {

namespace {

// Control characters in a decoded display name become blanks, so the name
// can be written back into a header.
std::string clean_name(std::string_view name) {
  std::string out;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    out += (c < 0x20 || c == 0x7F) ? ' ' : ch;
  }
  return std::string(trim(out));
}

// Collects recipients, skipping own addresses, repeats and unusable ones.
class RecipientSet {
 public:
  explicit RecipientSet(const std::vector<std::string>& own) {
    for (const auto& address : own) seen_.insert(to_lower_unicode(trim(address)));
  }

  void add(std::vector<std::string>& list, const std::vector<MailboxEntry>& entries) {
    for (const auto& entry : entries) {
      if (entry.address.find('@') == std::string::npos) continue;
      std::string key = to_lower_unicode(entry.address);
      if (seen_.count(key)) continue;
      std::string text = from_mailbox(clean_name(entry.name), entry.address);
      if (!parse_mailbox(text)) continue;
      seen_.insert(std::move(key));
      list.push_back(std::move(text));
    }
  }

 private:
  std::set<std::string> seen_;
};

// Whether the subject starts with one of the words, an optional "[n]",
// optional blanks and a colon, ignoring ASCII case.
bool has_prefix(std::string_view subject, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (!starts_with_ascii_ci(subject, word)) continue;
    std::string_view rest = subject.substr(word.size());
    if (!rest.empty() && rest.front() == '[') {
      std::size_t close = rest.find(']');
      if (close == std::string_view::npos || close == 1) continue;
      if (!parse_u32(rest.substr(1, close - 1))) continue;
      rest.remove_prefix(close + 1);
    }
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == ':') return true;
  }
  return false;
}

std::string prefixed(std::string_view subject, std::string_view prefix,
                     std::initializer_list<std::string_view> words) {
  std::string_view s = trim(subject);
  if (s.empty()) return std::string(prefix);
  if (has_prefix(s, words)) return std::string(s);
  return std::string(prefix) + " " + std::string(s);
}

std::vector<std::string_view> text_lines(std::string_view text) {
  text = trim_end(text);
  if (text.empty()) return {};
  return split(text, '\n');
}

}  // namespace

ReplyRecipients reply_recipients(const OriginalMessage& original,
                                 const std::vector<std::string>& own_addresses, bool all) {
  ReplyRecipients out;
  RecipientSet set(own_addresses);
  set.add(out.to, original.reply_to.empty() ? original.from : original.reply_to);
  if (out.to.empty() || all) set.add(out.to, original.to);
  if (all) set.add(out.cc, original.cc);
  return out;
}

std::string reply_subject(std::string_view subject) { return prefixed(subject, "Re:", {"re"}); }

std::string forward_subject(std::string_view subject) {
  return prefixed(subject, "Fwd:", {"fwd", "fw"});
}

std::string forwarded_filename(std::string_view subject) {
  std::string name;
  for (char ch : make_valid_utf8(trim(subject))) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool refused = c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(ch) != std::string_view::npos;
    name += refused ? '_' : ch;
  }
  name = std::string(first_chars(name, 100));
  name = std::string(trim(name));
  while (!name.empty() && name.back() == '.') name.pop_back();
  return (name.empty() ? std::string("forwarded message") : name) + ".eml";
}

std::optional<std::string> reply_in_reply_to(const OriginalMessage& original) {
  if (original.message_id && is_header_safe_id(*original.message_id)) return original.message_id;
  return std::nullopt;
}

std::vector<std::string> reply_references(const OriginalMessage& original) {
  const auto& earlier = original.references.empty() ? original.in_reply_to : original.references;
  const auto parent = reply_in_reply_to(original);
  std::vector<std::string> ids;
  for (const auto& id : earlier) {
    if (!is_header_safe_id(id) || id == parent) continue;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  if (parent) ids.push_back(*parent);
  if (ids.size() > kMaxReferences) {
    ids.erase(ids.begin() + 1, ids.end() - static_cast<std::ptrdiff_t>(kMaxReferences - 1));
  }
  return ids;
}

std::string attribution_line(const OriginalMessage& original) {
  std::string sender = "someone";
  if (!original.from.empty()) {
    const MailboxEntry& from = original.from.front();
    std::string name = clean_name(from.name);
    if (name.empty()) {
      sender = from.address;
    } else {
      sender = from.address.empty() ? name : name + " <" + from.address + ">";
    }
  }
  if (!original.date) return sender + " wrote:";
  return "On " + *original.date + ", " + sender + " wrote:";
}

std::string quoted_text(const OriginalMessage& original) {
  std::string out = attribution_line(original);
  for (std::string_view line : text_lines(original.text)) {
    out += line.empty() ? "\n>" : "\n> " + std::string(line);
  }
  return out;
}

std::string quoted_html(const OriginalMessage& original) {
  std::string out = "<p>" + escape_html(attribution_line(original)) + "</p>\n<blockquote type=\"cite\">";
  bool first = true;
  for (std::string_view line : text_lines(original.text)) {
    if (!first) out += "<br>\n";
    out += escape_html(line);
    first = false;
  }
  return out + "</blockquote>";
}

void add_reply_parts(OutgoingMessage& message, const OriginalMessage& original) {
  std::string text = message.text.value_or("");
  if (!text.empty()) text += text.back() == '\n' ? "\n" : "\n\n";
  message.text = text + quoted_text(original);
  if (message.html) *message.html += "\n" + quoted_html(original);
  message.in_reply_to = reply_in_reply_to(original);
  message.references = reply_references(original);
}

bool in_conversation(const MessageSummary& summary, const std::set<std::string>& ids) {
  if (!summary.message_id.empty() && ids.count(summary.message_id)) return true;
  for (const auto& id : summary.references) {
    if (ids.count(id)) return true;
  }
  return false;
}

std::vector<ThreadEntry> order_thread(std::vector<ThreadEntry> entries) {
  std::vector<ThreadEntry> kept;
  std::set<std::string> seen;
  for (auto& entry : entries) {
    const std::string& id = entry.summary.message_id;
    if (!id.empty() && !seen.insert(id).second) continue;
    kept.push_back(std::move(entry));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const ThreadEntry& a, const ThreadEntry& b) {
    const auto& x = a.summary.date;
    const auto& y = b.summary.date;
    if (!x || !y) return x.has_value() && !y.has_value();
    return *x < *y;
  });
  return kept;
}

Json thread_json(const std::string& email, const std::string& folder, std::uint32_t uid,
                 const std::vector<ThreadEntry>& entries) {
  Json messages = Json::array();
  for (const auto& entry : entries) {
    Json item = listing_entry_json(entry.summary);
    item["folder"] = entry.folder;
    messages.push_back(std::move(item));
  }
  return Json{{"account", email},
              {"folder", folder},
              {"uid", uid},
              {"count", messages.size()},
              {"messages", std::move(messages)}};
}

}  // namespace vb
