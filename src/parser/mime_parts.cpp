#include "parser/mime_parts.h"

#include <algorithm>
#include <cstring>

#include "common/base64_size.h"
#include "common/gmime_init.h"
#include "common/text.h"
#include "parser/mime_decode.h"

namespace vb {
namespace {

bool is_inline_text(GMimeObject* o) {
  return GMIME_IS_TEXT_PART(o) && !g_mime_part_is_attachment(GMIME_PART(o));
}

void walk(GMimeObject* o, MessageParts& parts) {
  if (o == nullptr) return;
  if (GMIME_IS_MULTIPART(o)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(o);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      walk(g_mime_multipart_get_part(multipart, i), parts);
    }
    return;
  }
  parts.leaves.push_back(o);
  if (is_inline_text(o)) {
    GMimeContentType* type = g_mime_object_get_content_type(o);
    if (parts.plain == nullptr && g_mime_content_type_is_type(type, "text", "plain")) {
      parts.plain = o;
      return;
    }
    if (parts.html == nullptr && g_mime_content_type_is_type(type, "text", "html")) {
      parts.html = o;
      return;
    }
  }
  parts.attachments.push_back(o);
}

void write_embedded_message(GMimeMessagePart* part, GMimeStream* out, bool crlf) {
  GMimeMessage* inner = g_mime_message_part_get_message(part);
  if (inner == nullptr) return;
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(
      options, crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
  g_mime_object_write_to_stream(GMIME_OBJECT(inner), options, out);
  g_mime_format_options_free(options);
}

}  // namespace

MessageParts collect_parts(GMimeMessage* message) {
  MessageParts parts;
  walk(g_mime_message_get_mime_part(message), parts);
  return parts;
}

std::string part_content_type(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  const char* raw = g_mime_object_get_header(part, "Content-Type");
  if (type == nullptr || raw == nullptr || trim(raw).empty()) return "application/octet-stream";
  const char* media = g_mime_content_type_get_media_type(type);
  const char* sub = g_mime_content_type_get_media_subtype(type);
  if (media == nullptr || *media == '\0') return "application/octet-stream";
  std::string text = media;
  if (sub != nullptr && *sub != '\0') text += std::string("/") + sub;
  return make_valid_utf8(text);
}

namespace {

// A parameter of a Content-Disposition (or else Content-Type) header value,
// parsed with padded runs of encoded words merged first, since the
// library's own decoding drops the words after a padded one.
std::optional<std::string> parameter_in_text(std::string_view raw, bool disposition,
                                             const char* name) {
  const std::string merged = merge_padded_b_words(raw);
  // Lenient decoding takes time growing with the square of a hostile
  // value's length; a long one is parsed strictly.
  GMimeParserOptions* options =
      merged.size() <= kMaxDecodedHeaderBytes ? nullptr : message_parser_options();
  std::optional<std::string> found;
  if (disposition) {
    GMimeContentDisposition* parsed = g_mime_content_disposition_parse(options, merged.c_str());
    if (const char* v = parsed ? g_mime_content_disposition_get_parameter(parsed, name) : nullptr) {
      found = make_valid_utf8(v);
    }
    if (parsed != nullptr) g_object_unref(parsed);
  } else {
    GMimeContentType* parsed = g_mime_content_type_parse(options, merged.c_str());
    if (const char* v = parsed ? g_mime_content_type_get_parameter(parsed, name) : nullptr) {
      found = make_valid_utf8(v);
    }
    if (parsed != nullptr) g_object_unref(parsed);
  }
  return found;
}

// A parameter of the Content-Disposition or Content-Type header. When the
// header holds encoded words, its raw text is parsed again (above).
std::optional<std::string> header_parameter(GMimeObject* part, const char* header,
                                            const char* name) {
  const char* value = nullptr;
  GMimeHeader* raw_header =
      g_mime_header_list_get_header(g_mime_object_get_header_list(part), header);
  const char* raw = raw_header != nullptr ? g_mime_header_get_raw_value(raw_header) : nullptr;
  const bool disposition = g_ascii_strcasecmp(header, "Content-Disposition") == 0;
  // A header too long to decode quickly keeps the strict parse's values.
  const std::string_view raw_text = raw != nullptr ? raw : "";
  if (raw_text.find("=?") != std::string_view::npos && raw_text.size() <= kMaxDecodedHeaderBytes) {
    return parameter_in_text(raw, disposition, name);
  }
  if (disposition) {
    if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(part)) {
      value = g_mime_content_disposition_get_parameter(d, name);
    }
  } else if (GMimeContentType* type = g_mime_object_get_content_type(part)) {
    value = g_mime_content_type_get_parameter(type, name);
  }
  if (value == nullptr) return std::nullopt;
  return make_valid_utf8(value);
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
  });
}

// A parameter list written back as header text ("{first}; a=b; c=\"d e\""),
// values quoted unless they are plain tokens; names that are not tokens
// are left out.
std::string header_text(std::string_view first, const HeaderParameters& parameters) {
  std::string out(first);
  for (const auto& [name, value] : parameters) {
    if (!is_token(name)) continue;
    out += "; " + name + "=";
    if (is_token(value)) {
      out += value;
      continue;
    }
    out += '"';
    for (char c : value) {
      if (c == '\r' || c == '\n') c = ' ';
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace

std::optional<std::string> part_filename(GMimeObject* part) {
  if (auto name = header_parameter(part, "Content-Disposition", "filename")) return name;
  return header_parameter(part, "Content-Type", "name");
}

std::optional<std::string> filename_from_parameters(const HeaderParameters& disposition,
                                                    const HeaderParameters& content_type) {
  ensure_gmime();
  if (auto name = parameter_in_text(header_text("attachment", disposition), true, "filename")) {
    return name;
  }
  return parameter_in_text(header_text("application/octet-stream", content_type), false, "name");
}

void write_part_contents(GMimeObject* part, GMimeStream* out, bool crlf) {
  if (GMIME_IS_MESSAGE_PART(part)) {
    write_embedded_message(GMIME_MESSAGE_PART(part), out, crlf);
  } else if (GMIME_IS_PART(part)) {
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part))) {
      g_mime_data_wrapper_write_to_stream(content, out);
    }
  }
  g_mime_stream_flush(out);
}

namespace {

// The bytes of a stream kept in memory (as the parser's parts of a message
// read from memory are), seen in place; nothing for any other stream.
std::optional<std::string_view> bytes_in_memory(GMimeStream* stream) {
  if (stream == nullptr || !GMIME_IS_STREAM_MEM(stream)) return std::nullopt;
  const GByteArray* array = GMIME_STREAM_MEM(stream)->buffer;
  if (array == nullptr) return std::nullopt;
  const gint64 end = stream->bound_end < 0 ? array->len : std::min<gint64>(stream->bound_end, array->len);
  if (stream->bound_start < 0 || stream->bound_start > end) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(array->data) + stream->bound_start,
                          static_cast<std::size_t>(end - stream->bound_start));
}

// A base64 part's decoded size, counted from its encoded form where that is
// plain (a large attachment need not be decoded to tell its size).
std::optional<std::uint64_t> base64_part_size(GMimeObject* part, const Base64Census& census) {
  if (!GMIME_IS_PART(part)) return std::nullopt;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (content == nullptr ||
      g_mime_data_wrapper_get_encoding(content) != GMIME_CONTENT_ENCODING_BASE64) {
    return std::nullopt;
  }
  const auto encoded = bytes_in_memory(g_mime_data_wrapper_get_stream(content));
  if (!encoded) return std::nullopt;
  return census.decoded_size(*encoded);
}

}  // namespace

std::uint64_t part_size(GMimeObject* part, bool crlf, const Base64Census& census) {
  if (auto size = base64_part_size(part, census)) return *size;
  GMimeStream* counter = g_mime_stream_null_new();
  write_part_contents(part, counter, crlf);
  const std::uint64_t size = GMIME_STREAM_NULL(counter)->written;
  g_object_unref(counter);
  return size;
}

std::string part_bytes(GMimeObject* part, bool crlf) {
  GMimeStream* mem = g_mime_stream_mem_new();
  write_part_contents(part, mem, crlf);
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  std::string bytes(reinterpret_cast<const char*>(array->data), array->len);
  g_object_unref(mem);
  return bytes;
}

std::string part_text(GMimeObject* part) {
  const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
  return bytes_to_utf8(part_bytes(part, false), charset);
}

}  // namespace vb
