// The rules that turn a message being answered or forwarded into the parts
// of the new message: who a reply goes to, the subject prefixes, the
// threading ids, and the quote of the original in text and HTML.
// Pure functions; no I/O, no state.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "imap/records.h"
#include "parser/message.h"
#include "smtp/message.h"

namespace vb {

// The most ids a reply's References header keeps.
inline constexpr std::size_t kMaxReferences = 20;

struct ReplyRecipients {
  std::vector<std::string> to;  // "Name <address>" or the address, ready to build
  std::vector<std::string> cc;
};

// The original's Reply-To, else its From; with `all` also its To (into to)
// and its Cc (into cc). The account's own addresses and repeats (addresses
// compared ignoring case) are left out, and so are addresses that could not
// be written into a header. When the sender is the account itself (an answer
// to one's own message) the reply goes to the original's To instead.
ReplyRecipients reply_recipients(const OriginalMessage& original,
                                 const std::vector<std::string>& own_addresses, bool all);

// "Re: {subject}" unless it starts with "Re:" or "Re[n]:" in any letter
// case; "Re:" for an empty subject.
std::string reply_subject(std::string_view subject);

// "Fwd: {subject}" unless it starts with "Fwd:" or "Fw:" (any case, "[n]"
// allowed); "Fwd:" for an empty subject.
std::string forward_subject(std::string_view subject);

// The file name a forwarded message travels under where one is needed:
// its subject with characters that file systems refuse replaced by "_",
// cut to 100 characters, then ".eml"; "forwarded message.eml" without one.
std::string forwarded_filename(std::string_view subject);

// The id a reply answers: the original's Message-ID when it can stand in a header.
std::optional<std::string> reply_in_reply_to(const OriginalMessage& original);

// The original's References (else its In-Reply-To), then its Message-ID;
// unusable ids and repeats left out; above kMaxReferences ids the first is
// kept with the most recent ones.
std::vector<std::string> reply_references(const OriginalMessage& original);

// "On {date}, {sender} wrote:" ("{sender} wrote:" without a date).
std::string attribution_line(const OriginalMessage& original);

// The attribution, then every line of the original's text after "> "
// (a bare ">" for an empty line).
std::string quoted_text(const OriginalMessage& original);

// The same as HTML: the attribution in a paragraph, then the text, escaped,
// inside a blockquote. The original's own HTML is never copied.
std::string quoted_html(const OriginalMessage& original);

// Appends the quote below the composed bodies (the signature stays above
// it) and sets the threading ids.
void add_reply_parts(OutgoingMessage& message, const OriginalMessage& original);

// One message of a conversation and the folder it was found in.
struct ThreadEntry {
  std::string folder;
  MessageSummary summary;
};

// Whether a message belongs to the conversation of `ids` (normalised as in
// MessageSummary): its Message-ID is one of them, or it follows one.
bool in_conversation(const MessageSummary& summary, const std::set<std::string>& ids);

// Oldest first, undated last, the found order kept among equals; a
// Message-ID seen twice (a message in two folders) is kept once, where it
// was found first.
std::vector<ThreadEntry> order_thread(std::vector<ThreadEntry> entries);

// {account, folder, uid, count, messages}: each message the listing's
// summary object plus its folder.
Json thread_json(const std::string& email, const std::string& folder, std::uint32_t uid,
                 const std::vector<ThreadEntry>& entries);

}  // namespace vb
