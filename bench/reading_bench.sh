#!/usr/bin/env bash
# Whole-process benchmarks of the reading commands on a private Dovecot
# (127.0.0.1, ports of its own), each against curl doing the same fetch:
#  1. `vornel-bridge read` of a message with a 20 MB attachment: time and
#     peak memory, against curl fetching the message by UID;
#  2. `vornel-bridge messages --limit 200` on a 10,000-message folder,
#     against curl fetching the same 200 header blocks.
# Prints the medians and their ratios.
#
#   bench/reading_bench.sh [path/to/vornel-bridge]     (RUNS=7 by default)
set -euo pipefail

BIN=${1:-build-release/vornel-bridge}
RUNS=${RUNS:-7}
COUNT=10000
ATTACHMENT_MB=20
[ -x "$BIN" ] || { echo "no executable at $BIN" >&2; exit 1; }
BIN=$(realpath "$BIN")
SCHEMA=$(dirname "$(realpath "$0")")/../tests/support/schema.sql

work=$(mktemp -d /tmp/vbbench-XXXXXX)
chmod 755 "$work"
dovecot_pid=
cleanup() {
  if [ -n "$dovecot_pid" ]; then
    kill "$dovecot_pid" 2>/dev/null || true
    wait "$dovecot_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# A throw-away CA and a certificate for localhost.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -keyout "$work/ca.key" -out "$work/ca.pem" -subj "/CN=Bench CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/ext" -out "$work/server.pem" 2>/dev/null
chmod 644 "$work"/*.pem "$work"/*.key
export SSL_CERT_FILE="$work/ca.pem" CURL_CA_BUNDLE="$work/ca.pem"

port=$(free_port)
mkdir -p "$work/run" "$work/state" "$work/mail" "$work/home"
chown 65534:65534 "$work/mail" "$work/home"
echo "bench:{PLAIN}bench-pw::::::" >"$work/passwd"
chmod 644 "$work/passwd"
cat >"$work/dovecot.conf" <<CONF
protocols = imap
listen = 127.0.0.1
base_dir = $work/run
state_dir = $work/state
instance_name = $(basename "$work")
log_path = $work/dovecot.log
ssl = yes
ssl_cert = <$work/server.pem
ssl_key = <$work/server.key
auth_mechanisms = plain login
mail_location = maildir:$work/mail/%u
mail_uid = nobody
mail_gid = nogroup
first_valid_uid = 1
first_valid_gid = 1
default_internal_user = dovecot
default_login_user = dovenull
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $work/passwd
}
userdb {
  driver = static
  args = allow_all_users=yes uid=nobody gid=nogroup home=$work/home/%u
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $port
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
}
CONF
dovecot -F -c "$work/dovecot.conf" >"$work/master.log" 2>&1 &
dovecot_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
doveadm() { command doveadm -c "$work/dovecot.conf" "$@"; }

# INBOX: one message with a 20 MB attachment. Big: 10,000 small messages.
# Both written straight into the maildir before Dovecot indexes them.
inbox="$work/mail/bench"
big="$inbox/.Big"
mkdir -p "$inbox/cur" "$inbox/new" "$inbox/tmp" "$big/cur" "$big/new" "$big/tmp"
python3 - "$inbox/cur/1700000000.M1P1.bench:2," "$ATTACHMENT_MB" <<'PY'
import base64, os, sys
data = os.urandom(int(sys.argv[2]) * 1024 * 1024)
b64 = base64.encodebytes(data).replace(b"\n", b"\r\n")
head = (b"From: Ann <ann@example.org>\r\nTo: bench@example.org\r\nSubject: Large\r\n"
        b"Date: Tue, 14 Nov 2023 22:13:20 +0000\r\nMIME-Version: 1.0\r\n"
        b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
        b"Content-Type: text/plain\r\n\r\nSee the attachment.\r\n--b\r\n"
        b"Content-Type: application/zip\r\nContent-Disposition: attachment; filename=\"big.zip\"\r\n"
        b"Content-Transfer-Encoding: base64\r\n\r\n")
with open(sys.argv[1], "wb") as f:
    f.write(head + b64 + b"--b--\r\n")
PY
python3 - "$big/cur" "$COUNT" <<'PY'
import sys
for i in range(1, int(sys.argv[2]) + 1):
    with open(f"{sys.argv[1]}/1700000000.M{i}P1.bench:2,", "wb") as f:
        f.write((f"From: Ann Example <ann@example.org>\r\nTo: bench@example.org, Bob <bob@example.org>\r\n"
                 f"Subject: =?UTF-8?Q?Message_{i}_caf=C3=A9?=\r\n"
                 f"Date: Tue, 14 Nov 2023 22:{i % 60:02d}:20 +0000\r\n"
                 f"Message-ID: <m{i}@example.org>\r\n\r\nBody {i}\r\n").encode())
PY
chown -R 65534:65534 "$work/mail"
doveadm mailbox status -u bench messages INBOX >/dev/null
doveadm mailbox status -u bench messages Big >/dev/null
message_bytes=$(stat -c %s "$inbox"/cur/*)

# The desktop client's database with one account.
home="$work/Vornel-Mail"
mkdir -p "$home/vornel-files"
touch "$home/Vornel.exe"
sqlite3 "$home/vornel-files/vornel.db" <"$SCHEMA"
sqlite3 "$home/vornel-files/vornel.db" "INSERT INTO accounts (id, email, imap_host, imap_port,
  imap_security, imap_username, imap_password_enc, sort_order) VALUES (1, 'bench@example.org',
  'localhost', $port, 'ssl', 'bench', 'bench-pw', 0);"

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ratio() { awk -v b="$1" -v c="$2" 'BEGIN {printf "%.2f", b / c}'; }

read_ms=(); read_kb=(); curl_read_ms=(); list_ms=(); curl_list_ms=()
first=$((COUNT - 199))
for run in $(seq "$RUNS"); do
  t0=$(now)
  VORNEL_HOME="$home" /usr/bin/time -f %M -o "$work/rss" "$BIN" read --account bench@example.org \
    --uid 1 >"$work/read.json"
  t1=$(now)
  grep -q '"big.zip"' "$work/read.json"
  read_ms+=($(((t1 - t0) / 1000000)))
  read_kb+=($(cat "$work/rss"))

  t0=$(now)
  curl -sS --user bench:bench-pw "imaps://localhost:$port/INBOX;UID=1" >"$work/curl.eml"
  t1=$(now)
  curl_read_ms+=($(((t1 - t0) / 1000000)))

  t0=$(now)
  VORNEL_HOME="$home" "$BIN" messages --account bench@example.org --folder Big --limit 200 \
    >"$work/list.json"
  t1=$(now)
  grep -q '"count": 200' "$work/list.json"
  list_ms+=($(((t1 - t0) / 1000000)))

  t0=$(now)
  # Two requests of 100 on one connection: curl refuses a custom command's
  # answer above 300 KB.
  curl -sS --user bench:bench-pw "imaps://localhost:$port/Big" \
    -X "FETCH $first:$((first + 99)) (UID FLAGS INTERNALDATE RFC822.HEADER)" --next \
    -sS --user bench:bench-pw "imaps://localhost:$port/Big" \
    -X "FETCH $((first + 100)):$COUNT (UID FLAGS INTERNALDATE RFC822.HEADER)" >/dev/null
  t1=$(now)
  curl_list_ms+=($(((t1 - t0) / 1000000)))
  echo "run $run: read ${read_ms[-1]} ms (${read_kb[-1]} KB peak), curl ${curl_read_ms[-1]} ms;" \
       "messages ${list_ms[-1]} ms, curl ${curl_list_ms[-1]} ms"
done

r=$(median "${read_ms[@]}"); rc=$(median "${curl_read_ms[@]}"); kb=$(median "${read_kb[@]}")
l=$(median "${list_ms[@]}"); lc=$(median "${curl_list_ms[@]}")
echo "read of a $message_bytes-byte message: median ${r} ms, curl ${rc} ms, ratio $(ratio "$r" "$rc");" \
     "peak RSS ${kb} KB = $(awk -v k="$kb" -v b="$message_bytes" 'BEGIN {printf "%.2f", k * 1024 / b}')x the message"
echo "messages --limit 200 of $COUNT: median ${l} ms, curl ${lc} ms, ratio $(ratio "$l" "$lc")"
