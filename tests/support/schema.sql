-- The part of the desktop client's schema that the bridge reads and writes,
-- for test and demo databases.
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  email TEXT,
  display_name TEXT,
  imap_host TEXT,
  imap_port INTEGER,
  imap_security TEXT,
  imap_username TEXT,
  imap_password_enc TEXT,
  smtp_mode TEXT,
  smtp_host TEXT,
  smtp_port INTEGER,
  smtp_security TEXT,
  smtp_username TEXT,
  smtp_password_enc TEXT,
  resend_api_key_enc TEXT,
  resend_from_address TEXT,
  signature_html TEXT,
  sort_order INTEGER
);
CREATE TABLE folders (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  path TEXT,
  special_use TEXT
);
CREATE TABLE sent_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  provider_message_id TEXT,
  mode TEXT NOT NULL,
  reply_uid INTEGER,
  from_address TEXT,
  to_addresses TEXT,
  cc_addresses TEXT,
  bcc_addresses TEXT,
  subject TEXT,
  html_body TEXT,
  text_body TEXT,
  attachments_json TEXT,
  imap_appended INTEGER NOT NULL DEFAULT 0,
  sent_at INTEGER NOT NULL
);
CREATE TABLE contacts (
  email TEXT PRIMARY KEY,
  display_name TEXT,
  interaction_count INTEGER NOT NULL DEFAULT 0,
  last_interaction_at INTEGER
);
