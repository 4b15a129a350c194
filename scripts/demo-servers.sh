#!/bin/sh
# Starts the demo's local mail servers on 127.0.0.1, with TLS certificates
# from a demo CA: a private Dovecot with one user "demo" (password
# "demo-password"), the usual folders and a few messages (one with
# attachments), and an SMTP server (STARTTLS, AUTH) that keeps what it
# receives in RUN_DIR/smtp.
# Usage: demo-servers.sh RUN_DIR
# Writes RUN_DIR/env with DEMO_IMAPS_PORT, DEMO_SMTP_PORT, DEMO_CA and the
# servers' PIDs.
set -eu
RUN="$1"
D="$RUN/dovecot"
rm -rf "$D"
chmod 755 "$RUN"

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib/dovecot.sh"
dovecot_start "$D" demo demo-password Drafts Sent Trash Archive Junk
for f in Drafts Sent Trash Archive Junk; do doveadm mailbox status -u demo messages "$f" >/dev/null; done

message() {
  # message DATE FROM SUBJECT BODY
  printf 'Date: %s\r\nFrom: %s\r\nTo: Demo User <demo@localhost>\r\nSubject: %s\r\nMessage-ID: <%s@demo.local>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n%s\r\n' \
    "$1" "$2" "$3" "$(date +%s%N)" "$4"
}
message "Mon, 14 Dec 2026 09:00:00 +0100" "Alice <alice@example.org>" "Welcome to the demo" \
  "Hello! This message sits in the demo inbox." | doveadm save -u demo -m INBOX
message "Mon, 14 Dec 2026 10:30:00 +0100" "Bob <bob@example.org>" "Lunch on Friday?" \
  "Shall we meet at noon?" | doveadm save -u demo -m INBOX
printf 'Date: Tue, 15 Dec 2026 08:15:00 +0000\r\nFrom: =?UTF-8?B?Q2zDqW1lbmNl?= <clemence@example.org>\r\nTo: demo@localhost\r\nSubject: =?UTF-8?Q?R=C3=A9union_de_l=27=C3=A9quipe?=\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nLa r\303\251union est d\303\251plac\303\251e \303\240 15 h.\r\n--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>La r\303\251union est <b>d\303\251plac\303\251e</b> \303\240 15 h.</p>\r\n--b1--\r\n' \
  | doveadm save -u demo -m INBOX

# An invoice with two attachments: a small PDF and a CSV in Latin-1.
{
  printf 'Date: Wed, 16 Dec 2026 11:00:00 +0100\r\nFrom: Dana Billing <billing@example.org>\r\nTo: demo@localhost\r\nSubject: Invoice for December\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="inv"\r\n\r\n--inv\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlease find the invoice and the hours attached.\r\n'
  printf -- '--inv\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename="invoice-2026-12.pdf"\r\nContent-Transfer-Encoding: base64\r\n\r\n'
  printf '%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 100]>>endobj\ntrailer<</Root 1 0 R>>\n%%%%EOF\n' \
    | base64 | sed 's/$/\r/'
  printf -- '--inv\r\nContent-Type: text/csv; charset=iso-8859-1\r\nContent-Disposition: attachment; filename="hours.csv"\r\n\r\nday;hours\r\nlundi;7\r\nd\351cembre;5\r\n--inv--\r\n'
} | doveadm save -u demo -m INBOX

# The SMTP server stops by itself after ten minutes.
mkdir -p "$RUN/smtp"
/usr/bin/python3 "$ROOT/tests/support/smtp_server.py" --dir "$RUN/smtp" \
  --cert "$DOVECOT_CERT" --key "$DOVECOT_KEY" --user demo \
  --password demo-password --timeout 600 > "$RUN/smtp.log" 2>&1 &
SMTP_PID=$!
i=0
until [ -f "$RUN/smtp/ports.json" ]; do
  i=$((i+1))
  if [ $i -gt 200 ]; then echo "the SMTP server did not start" >&2; cat "$RUN/smtp.log" >&2; exit 1; fi
  sleep 0.1
done
SMTP_PORT="$(/usr/bin/python3 -c "import json; print(json.load(open('$RUN/smtp/ports.json'))['starttls'])")"

{
  echo "DEMO_SMTP_PORT=$SMTP_PORT"
  echo "SMTP_PID=$SMTP_PID"
  echo "DEMO_IMAPS_PORT=$DOVECOT_PORT"
  echo "DEMO_CA=$DOVECOT_CA"
  echo "DOVECOT_PID=$DOVECOT_PID"
} > "$RUN/env"
