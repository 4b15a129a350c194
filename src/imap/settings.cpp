/*
 * Turns an account row and its credentials into the settings a session is opened with, and derives
 * from such settings a text key that tells sessions apart.
 */
#include "imap/settings.h"

namespace vb {

namespace {

// The match is exact and case-sensitive, and anything else, an empty text included, means TLS from
// the first byte: "STARTTLS" in capitals gives Ssl.
ImapSecurity security_from(const std::string& text) {
  if (text == "none") return ImapSecurity::None;
  if (text == "starttls") return ImapSecurity::StartTls;
  return ImapSecurity::Ssl;
}

const char* security_name(ImapSecurity security) {
  switch (security) {
    case ImapSecurity::Ssl:
      return "Ssl";
    case ImapSecurity::StartTls:
      return "StartTls";
    case ImapSecurity::None:
      return "None";
  }
  // Reached only for a value outside the enumerators, since the switch returns for each of them.
  return "Ssl";
}

}  // namespace

Result<ImapSettings, std::string> imap_settings_for(const Account& account,
                                                    const AccountCredentials& credentials,
                                                    std::chrono::seconds timeout) {
  if (!credentials.imap_password) {
    return Err("no IMAP password stored for " + account.email +
               " \u2014 open the account in Vornel and save it once");
  }
  // The deadline is left unset; a caller that needs one adds it afterwards.
  ImapSettings settings;
  settings.host = account.imap_host;
  settings.username = account.imap_username ? *account.imap_username : account.email;
  settings.password = *credentials.imap_password;
  settings.port = account.imap_port;
  settings.security = security_from(account.imap_security);
  settings.timeout = timeout;
  return settings;
}

std::string session_key(const ImapSettings& settings) {
  return settings.host + ":" + std::to_string(settings.port) + ":" + settings.username + ":" +
         security_name(settings.security);
}

}  // namespace vb
