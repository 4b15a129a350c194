#!/bin/sh
# Starts the demo's local mail servers on 127.0.0.1, with TLS certificates
# from a demo CA: a private Dovecot with one user "demo" (password
# "demo-password"), the usual folders and a few messages, and an SMTP server
# (STARTTLS, AUTH) that keeps what it receives in RUN_DIR/smtp.
# Usage: demo-servers.sh RUN_DIR
# Writes RUN_DIR/env with DEMO_IMAPS_PORT, DEMO_SMTP_PORT, DEMO_CA and the
# servers' PIDs.
set -eu
RUN="$1"
D="$RUN/dovecot"
rm -rf "$D"
mkdir -p "$D/run" "$D/state" "$D/mail" "$D/home" "$D/pki"
chmod 755 "$RUN" "$D"

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# A demo CA and a certificate for localhost, made fresh for each run.
(
  cd "$D/pki"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=vornel demo CA" \
    -keyout ca.key -out ca.pem >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key \
    -out server.csr >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > ext.cnf
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile ext.cnf -out server.pem >/dev/null 2>&1
  chmod 644 server.key server.pem ca.pem
)

IMAPS_PORT="$(free_port)"
cat > "$D/dovecot.conf" <<CONF
protocols = imap
listen = 127.0.0.1
base_dir = $D/run
state_dir = $D/state
instance_name = vbdemo$$
log_path = $D/dovecot.log
ssl = required
ssl_cert = <$D/pki/server.pem
ssl_key = <$D/pki/server.key
ssl_min_protocol = TLSv1.2
auth_mechanisms = plain login
mail_location = maildir:$D/mail/%u
mail_uid = nobody
mail_gid = nogroup
first_valid_uid = 1
first_valid_gid = 1
default_internal_user = dovecot
default_login_user = dovenull
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $D/passwd
}
userdb {
  driver = static
  args = allow_all_users=yes uid=nobody gid=nogroup home=$D/home/%u
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $IMAPS_PORT
    ssl = yes
  }
}
service pop3-login {
  inet_listener pop3 {
    port = 0
  }
  inet_listener pop3s {
    port = 0
  }
}
service submission-login {
  inet_listener submission {
    port = 0
  }
}
namespace inbox {
  inbox = yes
  separator = /
  mailbox Drafts {
    special_use = \\Drafts
    auto = subscribe
  }
  mailbox Sent {
    special_use = \\Sent
    auto = subscribe
  }
  mailbox Trash {
    special_use = \\Trash
    auto = subscribe
  }
  mailbox Archive {
    special_use = \\Archive
    auto = subscribe
  }
  mailbox Junk {
    special_use = \\Junk
    auto = subscribe
  }
}
CONF
printf 'demo:{PLAIN}demo-password::::::\n' > "$D/passwd"
chmod 644 "$D/passwd"
chown nobody:nogroup "$D/mail" "$D/home"

dovecot -F -c "$D/dovecot.conf" > "$D/master.log" 2>&1 &
DOVECOT_PID=$!
i=0
until [ -f "$D/run/master.pid" ] && /usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$IMAPS_PORT),1)" 2>/dev/null; do
  i=$((i+1))
  if [ $i -gt 200 ]; then echo "dovecot did not start" >&2; cat "$D/dovecot.log" >&2; exit 1; fi
  sleep 0.1
done

doveadm() { command doveadm -c "$D/dovecot.conf" "$@"; }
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

# The SMTP server stops by itself after ten minutes.
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$RUN/smtp"
/usr/bin/python3 "$ROOT/tests/support/smtp_server.py" --dir "$RUN/smtp" \
  --cert "$D/pki/server.pem" --key "$D/pki/server.key" --user demo \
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
  echo "DEMO_IMAPS_PORT=$IMAPS_PORT"
  echo "DEMO_CA=$D/pki/ca.pem"
  echo "DOVECOT_PID=$DOVECOT_PID"
} > "$RUN/env"
