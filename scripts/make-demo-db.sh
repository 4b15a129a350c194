#!/bin/sh
# Creates a demo desktop-client folder: DIR/Vornel-Mail/Vornel.exe and
# DIR/Vornel-Mail/vornel-files/vornel.db with the client's tables and two
# demo accounts. Usage: make-demo-db.sh DIR [IMAP_PORT SMTP_PORT]
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DIR="$1"
IMAP_PORT="${2:-993}"
SMTP_PORT="${3:-587}"
HOME_DIR="$DIR/Vornel-Mail"
rm -rf "$HOME_DIR"
mkdir -p "$HOME_DIR/vornel-files"
printf 'placeholder for the desktop client\n' > "$HOME_DIR/Vornel.exe"
DB="$HOME_DIR/vornel-files/vornel.db"
sqlite3 "$DB" < "$ROOT/tests/support/schema.sql"
sqlite3 "$DB" <<SQL
INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security,
  imap_username, imap_password_enc, smtp_mode, smtp_host, smtp_port, smtp_security,
  smtp_username, smtp_password_enc, signature_html, sort_order)
VALUES (1, 'demo@localhost', 'Demo User', 'localhost', $IMAP_PORT, 'ssl',
  'demo', 'demo-password', 'smtp', 'localhost', $SMTP_PORT, 'starttls',
  'demo', 'demo-password', '<p>Demo User<br>Vornel demo</p>', 0);
INSERT INTO accounts (id, email, display_name, imap_host, smtp_mode, resend_api_key_enc,
  resend_from_address, sort_order)
VALUES (2, 'news@example.org', NULL, 'imap.example.org', 'resend', '__keychain__',
  'News <news@example.org>', 1);
INSERT INTO folders (account_id, path, special_use) VALUES (1, 'Sent', 'sent');
INSERT INTO folders (account_id, path, special_use) VALUES (1, 'Trash', 'trash');
SQL
echo "$HOME_DIR"
