/*
 * Prepares a mail account that can send, and reads back what was sent. The SMTP server is one
 * object for the whole process and keeps the mail of earlier tests, so each account notes the
 * count when it is made and later shows only the mail after it. Sending is configured purely by
 * SQL on the account's row, which has id 1. For checking messages, header_value scans the raw
 * text, while the body readers parse with GMime.
 */
#include "conversation_test_support.h"

#include <gmime/gmime.h>

#include "common/gmime_init.h"
#include "common/text.h"

namespace vb::test {

SmtpServer& shared_smtp() {
  // Constructed on the first call and kept until the process ends.
  static SmtpServer server;
  return server;
}

SendingAccount::SendingAccount() : MailAccount(shared_dovecot(true, true)) {
  SmtpServer& smtp = shared_smtp();
  // Has to be taken before this account sends anything, or received() would skip its first mails.
  smtp_before_ = smtp.received().size();
  database().exec(
      "UPDATE accounts SET display_name = 'Me Myself', smtp_mode = 'smtp', smtp_host = "
      "'localhost', smtp_port = " +
      std::to_string(smtp.starttls_port()) + ", smtp_security = 'starttls', smtp_username = '" +
      smtp.options().user + "', smtp_password_enc = '" + smtp.options().password +
      "', signature_html = '<b>Sig</b>' WHERE id = 1");
  database().add_folder(1, "sent", "Sent");
}

// Changes only the mode and the key; the SMTP columns keep their values. The key becomes part of
// the SQL text, so it must not contain a single quote.
void SendingAccount::use_resend(const std::string& key) {
  database().exec("UPDATE accounts SET smtp_mode = 'resend', resend_api_key_enc = '" + key +
                  "' WHERE id = 1");
}

std::vector<std::vector<std::string>> SendingAccount::sent_log() {
  return database().query(
      "SELECT mode, reply_uid, subject, to_addresses, cc_addresses, imap_appended FROM sent_log "
      "ORDER BY id");
}

std::vector<ReceivedMail> SendingAccount::received() {
  auto all = shared_smtp().received();
  // With 3 mails counted at the start and 5 now, the last 2 are returned. Mail sent meanwhile by
  // another account would be among them.
  return std::vector<ReceivedMail>(all.begin() + static_cast<std::ptrdiff_t>(smtp_before_),
                                   all.end());
}

std::string header_value(const std::string& message, const std::string& name) {
  // Lets the same code read messages with CRLF and with LF line ends.
  const std::string text = replace_all(message, "\r\n", "\n");
  const std::string block = text.substr(0, text.find("\n\n"));
  std::string value;
  bool in = false;
  for (std::string_view line : split(block, '\n')) {
    // Must come before the break below, or a folded value would lose its continuation lines. Each
    // one is joined with a single space.
    if (in && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      value += " " + std::string(trim(line));
      continue;
    }
    // The next header ends the value, so the first header of that name wins.
    if (in) break;
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals_ascii(line.substr(0, colon), name)) {
      value = std::string(trim(line.substr(colon + 1)));
      in = true;
    }
  }
  return value;
}

namespace {

// Searches depth first and returns a pointer the message still owns.
GMimeObject* find_part(GMimeObject* o, const char* subtype) {
  if (GMIME_IS_MULTIPART(o)) {
    for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(o)); ++i) {
      if (GMimeObject* found = find_part(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), subtype)) {
        return found;
      }
    }
    return nullptr;
  }
  // An attached message is not a multipart, so the text inside a forwarded original is never found
  // here.
  if (!GMIME_IS_TEXT_PART(o)) return nullptr;
  return g_mime_content_type_is_type(g_mime_object_get_content_type(o), "text", subtype) ? o
                                                                                         : nullptr;
}

std::string part_text(const std::string& message, const char* subtype) {
  ensure_gmime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  // A message that cannot be parsed and one without such a part both give "".
  if (parsed == nullptr) return "";
  std::string out;
  if (GMimeObject* part = find_part(g_mime_message_get_mime_part(parsed), subtype)) {
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    out = replace_all(text ? text : "", "\r\n", "\n");
    g_free(text);
  }
  // Frees the parts too, so the text is copied out first.
  g_object_unref(parsed);
  return out;
}

}  // namespace

std::string plain_body(const std::string& message) { return part_text(message, "plain"); }
std::string html_body(const std::string& message) { return part_text(message, "html"); }

}  // namespace vb::test
