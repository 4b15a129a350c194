#include "smtp/mime.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "common/file.h"
#include "common/gmime_init.h"
#include "common/text.h"
#include "smtp/address.h"
#include "smtp/message_id.h"
#include "smtp/protocol.h"

namespace vb {

namespace {

// Releases a GObject reference when it goes out of scope.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Bytes that a GMime memory stream reads where they are instead of copying
// them (an attachment or a forwarded message can be large). The stream is
// told not to free them, so the bytes and the array header that points at
// them must outlive every GMime object that refers to the stream: keep the
// BorrowedBytes until the message is written and released.
class BorrowedBytes {
 public:
  // GMime only reads the array: the bytes are never written through it.
  explicit BorrowedBytes(std::shared_ptr<const std::string> bytes)
      : bytes_(std::move(bytes)),
        array_(g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(bytes_->data())),
                                     bytes_->size())) {}
  ~BorrowedBytes() { g_byte_array_free(array_, FALSE); }  // the bytes stay with bytes_
  BorrowedBytes(const BorrowedBytes&) = delete;
  BorrowedBytes& operator=(const BorrowedBytes&) = delete;

  std::size_t size() const { return bytes_->size(); }

  // A new stream over the bytes (owned by the caller).
  GMimeStream* stream() {
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(array_);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    return stream;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  GByteArray* array_;
};

// The borrowed bytes of one message being built, released after it.
using BorrowedList = std::vector<std::unique_ptr<BorrowedBytes>>;

GMimeStream* borrowing_stream(BorrowedList& held, std::shared_ptr<const std::string> bytes) {
  held.push_back(std::make_unique<BorrowedBytes>(std::move(bytes)));
  return held.back()->stream();
}

// Control characters become nothing: a file name is written into the
// header verbatim, so a line break in it could otherwise start a header.
std::string header_safe_filename(std::string_view name) {
  std::string out;
  for (char ch : make_valid_utf8(name)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) continue;
    out += ch;
  }
  return out.empty() ? std::string("attachment") : out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Adds one parsed mailbox to a header's list, with a UTF-8 display name.
void add_mailbox(InternetAddressList* list, const Mailbox& mailbox, std::string* envelope) {
  std::string name = make_valid_utf8(mailbox.name);
  std::string addr = make_valid_utf8(mailbox.address);
  InternetAddress* ia = internet_address_mailbox_new(name.c_str(), addr.c_str());
  internet_address_set_charset(ia, "utf-8");
  if (envelope) {
    *envelope = internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(ia));
  }
  internet_address_list_add(list, ia);
  g_object_unref(ia);
}

Status add_list(GMimeMessage* msg, GMimeAddressType type, const std::vector<std::string>& items,
                const char* label, std::vector<std::string>* envelope) {
  InternetAddressList* list = g_mime_message_get_addresses(msg, type);
  for (const auto& item : items) {
    auto mailbox = parse_mailbox(item);
    if (!mailbox) return Err(smtp_error(std::string("parse ") + label + ": " + mailbox.error()));
    std::string addr;
    add_mailbox(list, *mailbox, envelope ? &addr : nullptr);
    if (envelope) envelope->push_back(std::move(addr));
  }
  return {};
}

GMimeObject* text_part(const char* subtype, const std::string& text) {
  std::string utf8 = make_valid_utf8(text);
  GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(utf8.data(), utf8.size()));
  GPtr<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(part), content.get());
  g_mime_text_part_set_charset(part, "utf-8");
  // Quoted-printable keeps every line short and the bytes 7-bit, whatever
  // the text holds (long ASCII lines included).
  g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  return GMIME_OBJECT(part);
}

GMimeObject* body_part(const OutgoingMessage& message) {
  GMimeObject* text = text_part("plain", message.text.value_or(""));
  if (!message.html) return text;
  GMimeMultipart* alt = g_mime_multipart_new_with_subtype("alternative");
  g_mime_multipart_add(alt, text);
  g_object_unref(text);
  GPtr<GMimeObject> html(text_part("html", *message.html));
  g_mime_multipart_add(alt, html.get());
  return GMIME_OBJECT(alt);
}

// UTF-8 names: RFC 2231 for filename (read by most clients) and an encoded
// word for name (read by the rest).
void encode_filename_params(GMimePart* part) {
  GMimeContentDisposition* disp = g_mime_object_get_content_disposition(GMIME_OBJECT(part));
  if (disp) {
    GMimeParamList* params = g_mime_content_disposition_get_parameters(disp);
    if (GMimeParam* p = g_mime_param_list_get_parameter(params, "filename")) {
      g_mime_param_set_charset(p, "utf-8");
      g_mime_param_set_encoding_method(p, GMIME_PARAM_ENCODING_METHOD_RFC2231);
    }
  }
  GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
  GMimeParamList* params = g_mime_content_type_get_parameters(type);
  if (GMimeParam* p = g_mime_param_list_get_parameter(params, "name")) {
    g_mime_param_set_charset(p, "utf-8");
    g_mime_param_set_encoding_method(p, GMIME_PARAM_ENCODING_METHOD_RFC2047);
  }
}

// A file to attach: its part in the message, and the file, open, until
// its body is encoded.
struct AttachmentBody {
  GMimePart* part = nullptr;  // held by the message
  std::string path;
  FileReader file;
};

// The part for one file, without content yet: the encoder chosen fills it.
Result<AttachmentBody> attachment_part(const OutgoingAttachment& attachment) {
  auto file = FileReader::open(attachment.path);
  if (!file) return Err(io_error(file.error()));
  GMimePart* part = g_mime_part_new_with_type("application", "octet-stream");
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  std::string name = header_safe_filename(attachment.filename);
  g_mime_part_set_filename(part, name.c_str());
  if (!is_ascii(name)) encode_filename_params(part);
  return AttachmentBody{part, attachment.path, std::move(*file)};
}

void set_content(GMimePart* part, GMimeStream* stream, GMimeContentEncoding stream_encoding) {
  GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream, stream_encoding));
  g_mime_part_set_content(part, content.get());
}

// Message-ID, In-Reply-To and References. An id that could not stand in a
// header as it is (a space, a bracket, a control character) is left out,
// so no id can carry a line break into the message.
void set_thread_headers(GMimeMessage* msg, const OutgoingMessage& message) {
  GMimeObject* object = GMIME_OBJECT(msg);
  if (is_header_safe_id(message.message_id)) {
    g_mime_object_append_header(object, "Message-ID", bracketed_ids({message.message_id}).c_str(),
                                nullptr);
  }
  if (message.in_reply_to && is_header_safe_id(*message.in_reply_to)) {
    g_mime_object_append_header(object, "In-Reply-To", bracketed_ids({*message.in_reply_to}).c_str(),
                                nullptr);
  }
  std::vector<std::string> references;
  for (const auto& id : message.references) {
    if (is_header_safe_id(id)) references.push_back(id);
  }
  if (!references.empty()) {
    g_mime_object_append_header(object, "References", bracketed_ids(references).c_str(), nullptr);
  }
}

// How a forwarded message travels: as it is (7bit, or 8bit when it holds
// 8-bit bytes) when every line fits SMTP's limit and it holds no NUL or
// bare CR; otherwise base64, the only encoding that keeps such bytes.
GMimeContentEncoding forwarded_encoding(std::string_view bytes) {
  bool eight_bit = false;
  std::size_t line = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0) return GMIME_CONTENT_ENCODING_BASE64;
    if (c == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) {
      return GMIME_CONTENT_ENCODING_BASE64;
    }
    if (c == '\n') {
      line = 0;
      continue;
    }
    if (c >= 0x80) eight_bit = true;
    if (c != '\r' && ++line > 998) return GMIME_CONTENT_ENCODING_BASE64;
  }
  return eight_bit ? GMIME_CONTENT_ENCODING_8BIT : GMIME_CONTENT_ENCODING_7BIT;
}

// The original message whole, as message/rfc822, its bytes untouched.
GMimeObject* forwarded_part(const ForwardedMessage& forwarded, BorrowedList& held) {
  const std::string& bytes = *forwarded.bytes;
  GMimePart* part = g_mime_part_new_with_type("message", "rfc822");
  GPtr<GMimeStream> stream(borrowing_stream(held, forwarded.bytes));
  GPtr<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.get());
  g_mime_part_set_content_encoding(part, forwarded_encoding(bytes));
  std::string name = header_safe_filename(forwarded.filename);
  g_mime_part_set_filename(part, name.c_str());
  if (!is_ascii(name)) encode_filename_params(part);
  return GMIME_OBJECT(part);
}

Status set_headers(GMimeMessage* msg, const OutgoingMessage& message, MimeMessage& out) {
  auto from = parse_mailbox(message.from);
  if (!from) return Err(smtp_error("parse from: " + from.error()));
  add_mailbox(g_mime_message_get_addresses(msg, GMIME_ADDRESS_TYPE_FROM), *from, &out.sender);
  std::string subject = make_valid_utf8(message.subject);
  g_mime_message_set_subject(msg, subject.c_str(), "utf-8");
  if (auto s = add_list(msg, GMIME_ADDRESS_TYPE_TO, message.to, "to", &out.recipients); !s) return s;
  if (auto s = add_list(msg, GMIME_ADDRESS_TYPE_CC, message.cc, "cc", &out.recipients); !s) return s;
  if (auto s = add_list(msg, GMIME_ADDRESS_TYPE_BCC, message.bcc, "bcc", &out.recipients); !s) {
    return s;
  }
  if (message.reply_to) {
    std::vector<std::string> reply_to{*message.reply_to};
    if (auto s = add_list(msg, GMIME_ADDRESS_TYPE_REPLY_TO, reply_to, "reply-to", nullptr); !s) {
      return s;
    }
  }
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(msg, now);
  g_date_time_unref(now);
  set_thread_headers(msg, message);
  return {};
}

// `expected` is about the size of the written message: the buffer is made
// that large at once rather than grown (and copied) step by step.
Result<std::string> serialize(GMimeMessage* msg, std::size_t expected) {
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  g_mime_format_options_add_hidden_header(options, "Bcc");
  GPtr<GMimeStream> out(g_mime_stream_mem_new_with_byte_array(
      g_byte_array_sized_new(static_cast<guint>(std::min<std::size_t>(expected, G_MAXUINT)))));
  ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(msg), options, out.get());
  g_mime_format_options_free(options);
  if (written < 0) return Err(smtp_error("build message: could not write the message"));
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  std::string_view view(reinterpret_cast<const char*>(bytes->data), bytes->len);
  return normalize_crlf(view);
}

// About the size of the written message: base64 grows bytes by a third,
// plus line ends; the texts and headers are small beside the parts held.
std::size_t expected_size(const OutgoingMessage& message, const BorrowedList& held) {
  std::size_t raw = message.html.value_or("").size() + message.text.value_or("").size();
  for (const auto& bytes : held) raw += bytes->size();
  return raw / 57 * 78 + 64 * 1024;
}

// Stands in for the encoded body of attachment `index` while GMime writes
// the rest of the message. It holds NUL bytes, which nothing else in that
// output carries (texts are quoted-printable, header values end at a NUL, a
// forwarded message holding one travels as base64); each placeholder is
// still checked to occur exactly once before it is replaced.
std::string body_placeholder(std::size_t index) {
  return std::string("\0vb-attachment-body-", 21) + std::to_string(index) + '\0';
}

// The message GMime wrote with placeholders, cut where they stood, with
// the files whose bodies go there; nullopt when a placeholder is missing,
// repeated or out of order.
std::optional<MimeAssembly> cut_placeholders(std::string_view shell,
                                             std::vector<AttachmentBody>& bodies) {
  std::string rest;
  rest.reserve(shell.size());
  std::vector<std::size_t> cuts;
  std::size_t from = 0;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const std::string marker = body_placeholder(i);
    const std::size_t pos = shell.find(marker);
    if (pos == std::string_view::npos || pos < from ||
        shell.find(marker, pos + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    rest.append(shell.substr(from, pos - from));
    cuts.push_back(rest.size());
    from = pos + marker.size();
  }
  rest.append(shell.substr(from));
  std::vector<FileReader> files;
  for (auto& body : bodies) files.push_back(std::move(body.file));
  return MimeAssembly(std::move(rest), std::move(cuts), std::move(files));
}

// Writes the message with placeholders for the attachments' bodies, to be
// encoded into their places as the message is written; nullopt when they
// cannot be placed.
Result<std::optional<MimeAssembly>> write_direct(GMimeMessage* msg,
                                                 std::vector<AttachmentBody>& bodies,
                                                 std::size_t expected) {
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const std::string marker = body_placeholder(i);
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(marker.data(), marker.size()));
    // Declared as already encoded, so GMime writes it as it is.
    set_content(bodies[i].part, stream.get(), GMIME_CONTENT_ENCODING_BASE64);
  }
  auto shell = serialize(msg, expected);
  if (!shell) return Err(shell.error());
  return cut_placeholders(*shell, bodies);
}

// The message with GMime encoding the attachments' bodies.
Result<std::string> write_through_gmime(GMimeMessage* msg, const OutgoingMessage& message,
                                        const std::vector<AttachmentBody>& bodies,
                                        BorrowedList& held) {
  for (const auto& body : bodies) {
    auto bytes = read_attachment(body.path);
    if (!bytes) return Err(bytes.error());
    GPtr<GMimeStream> stream(
        borrowing_stream(held, std::make_shared<const std::string>(std::move(*bytes))));
    set_content(body.part, stream.get(), GMIME_CONTENT_ENCODING_DEFAULT);
  }
  return serialize(msg, expected_size(message, held));
}

// The body alone, or multipart/mixed with the forwarded message and the
// files after it; `bodies` gets the files' parts, in order.
Status set_mime_part(GMimeMessage* msg, const OutgoingMessage& message, BorrowedList& held,
                     std::vector<AttachmentBody>& bodies) {
  GPtr<GMimeObject> body(body_part(message));
  if (message.attachments.empty() && !message.forwarded) {
    g_mime_message_set_mime_part(msg, body.get());
    return {};
  }
  GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  g_mime_multipart_add(mixed.get(), body.get());
  if (message.forwarded) {
    GPtr<GMimeObject> part(forwarded_part(*message.forwarded, held));
    g_mime_multipart_add(mixed.get(), part.get());
  }
  for (const auto& attachment : message.attachments) {
    auto part = attachment_part(attachment);
    if (!part) return Err(part.error());
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part->part));
    g_object_unref(part->part);  // the multipart holds it now
    bodies.push_back(std::move(*part));
  }
  g_mime_message_set_mime_part(msg, GMIME_OBJECT(mixed.get()));
  return {};
}

Result<MimeMessage> format_message(const OutgoingMessage& message, AttachmentEncoder encoder) {
  ensure_gmime();
  BorrowedList held;  // declared first: released after every GMime object below
  std::vector<AttachmentBody> bodies;
  GPtr<GMimeMessage> msg(g_mime_message_new(FALSE));
  MimeMessage out;
  if (auto s = set_headers(msg.get(), message, out); !s) return Err(s.error());
  if (auto s = set_mime_part(msg.get(), message, held, bodies); !s) return Err(s.error());

  if (encoder == AttachmentEncoder::Direct) {
    auto direct = write_direct(msg.get(), bodies, expected_size(message, held));
    if (!direct) return Err(direct.error());
    if (*direct) {
      // Room for the whole message at once, unless a file claims a size
      // past what a message could be.
      out.bytes.reserve(std::min<std::size_t>((*direct)->expected_size(), std::size_t{1} << 32));
      out.rest = std::move(**direct);
      return out;
    }
  }
  auto bytes = write_through_gmime(msg.get(), message, bodies, held);
  if (!bytes) return Err(bytes.error());
  out.bytes = std::move(*bytes);
  return out;
}

}  // namespace

Result<std::string> read_attachment(const std::string& path) {
  auto data = read_file(path);
  if (!data) return Err(io_error(std::move(data).error()));
  return std::move(data).value();
}

Result<MimeMessage> prepare_mime_message(const OutgoingMessage& message) {
  return format_message(message, AttachmentEncoder::Direct);
}

Status finish_mime_message(MimeMessage& mime) {
  while (mime.rest && !mime.rest->done()) {
    if (auto s = mime.rest->append_next(mime.bytes); !s) return s;
  }
  mime.rest.reset();
  return {};
}

Result<MimeMessage> build_mime_message(const OutgoingMessage& message, AttachmentEncoder encoder) {
  auto mime = format_message(message, encoder);
  if (!mime) return mime;
  if (auto s = finish_mime_message(*mime); !s) return Err(s.error());
  return mime;
}

Result<std::string> build_mime(const OutgoingMessage& message) {
  auto built = build_mime_message(message);
  if (!built) return Err(built.error());
  return std::move(built->bytes);
}

}  // namespace vb
