/*
 * Saves or reads attachments in two session operations: the first fetches the message's structure,
 * from which the parts are chosen, and the second fetches just those parts. Saving streams each
 * part into its own AttachmentFile and gives out final names once all parts are finished. Reading
 * decodes one part into memory up to a byte limit, converts it to text and leaves the final
 * character limit to the JSON builder. Between the operations the parts travel as PartToFetch
 * copies, and an error at any step ends the call with its text.
 */
#include "actions/attachments.h"

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "actions/attachment_file.h"
#include "actions/attachment_results.h"
#include "actions/file_names.h"
#include "actions/imap_target.h"
#include "common/text.h"
#include "common/utf16.h"
#include "imap/part_fetch.h"
#include "imap/pool.h"
#include "parser/attachment_text.h"
#include "parser/message.h"
#include "parser/transfer_decoder.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vb {
namespace {

// Most decoded bytes read_attachment reads of a part: the text of a larger
// one is cut (and marked truncated).
constexpr std::uint64_t kMaxTextBytes = std::uint64_t{16} << 20;
// A chosen part with what fetching and saving it needs, copied out of the
// structure so that it outlives it.
struct PartToFetch {
  std::uint32_t index = 0;
  std::optional<std::string> filename;
  std::string section;
  std::string encoding;
  std::string content_type;
  // Size as the structure states it, so still transfer-encoded. It serves as the progress total
  // and decides whether a part is fetched only in part.
  std::uint64_t octets = 0;
  std::string charset;  // empty when none was declared
  TextKind kind = TextKind::None;  // how its text is read, if it has any
};

using Files = std::vector<std::unique_ptr<AttachmentFile>>;

// The chosen parts of the message, from its structure.
Task<Result<std::vector<PartToFetch>, std::string>> chosen_parts(ImapSettings settings,
                                                                 std::string folder,
                                                                 std::uint32_t uid,
                                                                 AttachmentChoice choice) {
  // Captures copies, so the operation depends on nothing in this coroutine's frame.
  SessionOperation<imap::BodyPart> structure = [folder, uid](ImapSession& session) {
    return fetch_structure(session, folder, uid);
  };
  auto root = co_await run_on_session(settings, std::move(structure));
  if (!root) co_return Err(root.error().text());
  auto chosen = choose_parts(root.value(), choice, uid);
  if (!chosen) co_return Err(std::move(chosen.error()));
  std::vector<PartToFetch> parts;
  // Each ChosenPart points into root, so the fields are copied while root is still alive.
  for (const ChosenPart& c : chosen.value()) {
    parts.push_back({c.index, c.filename, c.part->section, c.part->encoding,
                     c.part->content_type(), c.part->octets,
                     c.part->parameter("charset").value_or(""),
                     text_kind(c.part->type, c.part->subtype)});
  }
  co_return parts;
}

// The folder to save into: the one asked for, else VORNEL_DOWNLOAD_DIR,
// else the user's Downloads folder. It must already exist.
Result<std::filesystem::path, std::string> target_folder(
    const std::optional<std::string>& directory) {
  std::filesystem::path folder;
  const auto variable = env_var("VORNEL_DOWNLOAD_DIR");
  if (directory) {
    folder = path_from_utf8(*directory);
  } else if (variable && !trim(*variable).empty()) {
    // A variable that holds only blanks counts as unset, and the Downloads folder is tried
    // instead.
    folder = path_from_utf8(trim(*variable));
  } else if (auto downloads = downloads_folder()) {
    folder = *downloads;
  } else {
    return Err(std::string(
        "no folder to save into: name one, or set VORNEL_DOWNLOAD_DIR"));
  }
  std::error_code ec;
  // A relative folder is resolved against the current directory: "out" under /home/me becomes
  // /home/me/out, which is also the form shown in results.
  folder = std::filesystem::absolute(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    return Err("the folder " + display_path(folder) + " does not exist");
  }
  return folder;
}

// Fetches every part into its own finished temporary file; any failure
// drops them all, so nothing is left behind.
Task<Result<Files>> fetch_to_files(ImapSession& session, std::string folder, std::uint32_t uid,
                                   std::vector<PartToFetch> parts, std::filesystem::path target,
                                   UnitProgress progress) {
  // UIDs have meaning only within a folder, so it must be selected before any part is fetched.
  Status selected = co_await select_folder(session, folder);
  if (!selected.ok()) co_return Err(selected.error());
  Files files;
  std::uint64_t total = 0;
  // Summed up front so that progress covers all parts together. The sum is of encoded sizes, which
  // matches received, since that counts bytes before decoding.
  for (const PartToFetch& part : parts) total += part.octets;
  std::uint64_t received = 0;
  for (const PartToFetch& part : parts) {
    auto file = AttachmentFile::create(target, part.encoding);
    if (!file) co_return Err(io_error(file.error()));
    // Refers to the object, not to its unique_ptr, so moving the pointer into files later does not
    // disturb it.
    AttachmentFile& out = *file.value();
    // Capturing by reference works because this coroutine stays suspended, with its locals alive,
    // until fetch_part is done. received carries on across parts: after a first part of 100 bytes,
    // the second one starts reporting above 100.
    Status fetched = co_await fetch_part(session, uid, part.section, [&](std::string_view bytes) {
      out.write(bytes);
      received += bytes.size();
      if (progress) progress(received, total);
    });
    if (!fetched.ok()) co_return Err(fetched.error());
    // A disk error during write() shows up only here, after the whole part has been received.
    auto finished = out.finish();
    if (!finished) co_return Err(io_error(finished.error()));
    // Appended in the order of parts; save_attachment pairs the two lists by position.
    files.push_back(std::move(file.value()));
  }
  co_return files;
}

// A part's decoded bytes, at most `limit` of them (fetching no more of the
// part than that can need); `cut` tells whether some were left out.
struct Decoded {
  std::string bytes;
  bool cut = false;
};

Task<Result<Decoded>> fetch_decoded(ImapSession& session, std::string folder, std::uint32_t uid,
                                    PartToFetch part, std::uint64_t limit,
                                    UnitProgress progress) {
  Status selected = co_await select_folder(session, folder);
  if (!selected.ok()) co_return Err(selected.error());
  // Quoted-printable takes at most three bytes per decoded byte.
  const std::uint64_t wanted = limit * 3 + 64;
  std::optional<std::uint64_t> first;
  if (part.octets > wanted) first = wanted;
  TransferDecoder decoder(part.encoding);
  Decoded out;
  // out.bytes never grows past limit, so the subtraction cannot wrap. With a limit of 416 and 400
  // bytes held, a chunk of 30 adds 16 and sets cut.
  auto keep = [&out, limit](std::string_view decoded) {
    const std::uint64_t room = limit - out.bytes.size();
    if (decoded.size() > room) out.cut = true;
    out.bytes.append(decoded.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(
                                          room, decoded.size()))));
  };
  std::uint64_t received = 0;
  Status fetched = co_await fetch_part(
      session, uid, part.section,
      [&](std::string_view bytes) {
        keep(decoder.step(bytes));
        received += bytes.size();
        // The total is the shortened length when only the start is fetched, so progress can still
        // reach its end.
        if (progress) progress(received, first.value_or(part.octets));
      },
      first);
  if (!fetched.ok()) co_return Err(fetched.error());
  // What the decoder held back also goes through keep, so the limit applies to it too.
  keep(decoder.finish());
  // The rest of the part was not fetched, so the result is incomplete even if keep dropped
  // nothing. Soft line breaks in quoted-printable, for one, take up encoded bytes and decode to
  // none.
  if (first) out.cut = true;
  co_return out;
}

std::string not_text_error(const PartToFetch& part) {
  return "attachment " + std::to_string(part.index) +
         (part.filename ? " (" + quoted_form(*part.filename) + ")" : std::string()) + " is " +
         part.content_type + ", which has no text to read; save it instead";
}

// The text of decoded bytes, without a character cut in two at the end.
AttachmentText text_of(const PartToFetch& part, TextKind kind, Decoded decoded,
                       std::uint32_t max_chars) {
  AttachmentText out{part.index, part.filename, part.content_type, {}, decoded.cut, {}};
  // A null pointer, not an empty string, tells the text reader that no charset was declared.
  const char* charset = part.charset.empty() ? nullptr : part.charset.c_str();
  if (kind == TextKind::Message) {
    // The message reader applies max_chars itself, so its truncated flag is combined with the byte
    // cut. If it fails, the text stays empty and no headers are added.
    auto read = read_message_json(decoded.bytes, max_chars);
    if (read.ok()) {
      out.text = read->at("text").get<std::string>();
      out.cut = out.cut || read->at("truncated").get<bool>();
      Json headers = Json::object();
      for (const char* key : {"subject", "from", "to", "cc", "date"}) headers[key] = read->at(key);
      out.message = std::move(headers);
    }
  } else {
    out.text = attachment_text(decoded.bytes, kind, charset);
  }
  // This is U+FFFD in UTF-8, the mark left by undecodable bytes. If the byte limit falls after the
  // 0xC3 of a two-byte letter, the text ends in this mark, and it is removed. The test uses
  // decoded.cut because a character limit does not split characters.
  const std::string_view replacement = "\xEF\xBF\xBD";
  if (decoded.cut && out.text.size() >= 3 &&
      std::string_view(out.text).substr(out.text.size() - 3) == replacement) {
    out.text.resize(out.text.size() - 3);
  }
  return out;
}

}  // namespace

Task<OpResult> save_attachment(BridgeContext& context, std::string account, std::string folder,
                               std::uint32_t uid, AttachmentChoice choice,
                               std::optional<std::string> directory) {
  auto target = imap_target(context, account);
  if (!target) co_return Err(std::move(target.error()));
  // Settled before anything is fetched, so a bad folder fails without any network traffic.
  auto into = target_folder(directory);
  if (!into) co_return Err(std::move(into.error()));
  auto parts = co_await chosen_parts(target->settings, folder, uid, std::move(choice));
  if (!parts) co_return Err(std::move(parts.error()));
  // parts and into are copied, not moved, because the code after the fetch still uses both. The
  // body hands out copies as well, so calling the operation again starts from the same values.
  SessionOperation<Files> fetch = [folder, uid, parts = parts.value(), into = into.value(),
                                   progress = progress_callback(context, "bytes received")](
                                      ImapSession& session) {
    return fetch_to_files(session, folder, uid, parts, into, progress);
  };
  auto files = co_await run_on_session(target->settings, std::move(fetch));
  if (!files) co_return Err(files.error().text());
  // Nothing has a name yet: a cancelled call leaves no file behind.
  if (call_cancelled(context)) co_return Err(std::string(kCancelledText));
  std::vector<SavedAttachment> saved;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const PartToFetch& part = parts.value()[i];
    AttachmentFile& file = *files.value()[i];
    // A part without a name passes an empty one, which leaves its index and content type to build
    // a name from.
    auto placed =
        file.place(safe_file_name(part.filename.value_or(""), part.index, part.content_type));
    // If the third of five files fails here, the first two keep their final names, and the other
    // three are removed when files is destroyed.
    if (!placed) co_return Err(std::move(placed.error()));
    saved.push_back({part.index, part.filename, part.content_type, display_path(placed.value()),
                     file.size(), file.sha256()});
  }
  co_return saved_attachments_json(target->account.email, folder, uid,
                                   display_path(into.value()), saved);
}

Task<OpResult> read_attachment(BridgeContext& context, std::string account, std::string folder,
                               std::uint32_t uid, AttachmentChoice choice,
                               std::uint32_t max_chars) {
  auto target = imap_target(context, account);
  if (!target) co_return Err(std::move(target.error()));
  auto parts = co_await chosen_parts(target->settings, folder, uid, std::move(choice));
  if (!parts) co_return Err(std::move(parts.error()));
  // Reads the first chosen part only. A choice that matches nothing has already come back as an
  // error from choose_parts.
  const PartToFetch part = parts->front();
  const TextKind kind = part.kind;
  // Decided from the declared type, before any of the part's content is fetched.
  if (kind == TextKind::None) co_return Err(not_text_error(part));
  // Plain text needs at most four bytes a character; HTML and messages are
  // read whole (up to the limit) since their text comes from all of them.
  const std::uint64_t limit =
      kind == TextKind::Plain
          ? std::min<std::uint64_t>(kMaxTextBytes, std::uint64_t{max_chars} * 4 + 16)
          : kMaxTextBytes;
  SessionOperation<Decoded> fetch = [folder, uid, part, limit,
                                     progress = progress_callback(context, "bytes received")](
                                        ImapSession& session) {
    return fetch_decoded(session, folder, uid, part, limit, progress);
  };
  auto decoded = co_await run_on_session(target->settings, std::move(fetch));
  if (!decoded) co_return Err(decoded.error().text());
  // Plain text may still be too long at this point: 416 ASCII bytes read for a limit of 100 are
  // 416 characters. attachment_text_json makes the final cut.
  co_return attachment_text_json(target->account.email, folder, uid,
                                 text_of(part, kind, std::move(decoded.value()), max_chars),
                                 max_chars);
}

}  // namespace vb
