#!/bin/sh
# Whole-process cost of sending a message with a 10 MB attachment to a local
# SMTP server: `vornel-bridge send` against curl uploading a message of the
# same size to the same server, alternating, RUNS times each; prints the
# medians and their ratio.
# Usage: bench/send_bench.sh path/to/vornel-bridge [runs]
set -eu
BIN=$(realpath "$1")
RUNS=${2:-7}
SRC=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d /tmp/vb-sendbench-XXXXXX)
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# Certificate for the server's TLS listeners (the plain one is used here).
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" >/dev/null 2>&1
mkdir -p "$WORK/mail"
/usr/bin/python3 "$SRC/tests/support/smtp_server.py" --dir "$WORK/mail" --cert "$WORK/cert.pem" \
  --key "$WORK/key.pem" --user bench@example.org --password bench-pass --timeout 900 \
  >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
while [ ! -f "$WORK/mail/ports.json" ]; do
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/server.log" >&2; exit 1; }
  sleep 0.1
done
PORT=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['plain'])" "$WORK/mail/ports.json")

# A desktop-client folder with one plain-SMTP account.
HOME_DIR="$WORK/Vornel-Mail"
mkdir -p "$HOME_DIR/vornel-files"
: >"$HOME_DIR/Vornel.exe"
sqlite3 "$HOME_DIR/vornel-files/vornel.db" <"$SRC/tests/support/schema.sql"
sqlite3 "$HOME_DIR/vornel-files/vornel.db" "INSERT INTO accounts (id, email, imap_host, imap_port,
  imap_security, smtp_mode, smtp_host, smtp_port, smtp_security, smtp_username, smtp_password_enc,
  sort_order) VALUES (1, 'bench@example.org', '127.0.0.1', 1, 'ssl', 'smtp', '127.0.0.1', $PORT,
  'none', 'bench@example.org', 'bench-pass', 0)"

head -c 10485760 /dev/urandom >"$WORK/payload.bin"
# curl's message: the same attachment, base64 encoded as the bridge sends it.
{
  printf 'From: bench@example.org\r\nTo: rcpt@example.org\r\nSubject: bench\r\n'
  printf 'MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n'
  printf 'Content-Transfer-Encoding: base64\r\n\r\n'
  base64 -w 76 "$WORK/payload.bin" | sed 's/$/\r/'
} >"$WORK/curl.eml"

now() { date +%s.%N; }
: >"$WORK/bridge.times"
: >"$WORK/curl.times"
i=0
while [ "$i" -lt "$RUNS" ]; do
  t0=$(now)
  VORNEL_HOME="$HOME_DIR" "$BIN" send --account bench@example.org --to rcpt@example.org \
    --subject bench --text bench --attach "$WORK/payload.bin" >/dev/null
  t1=$(now)
  curl -s "smtp://127.0.0.1:$PORT" --user bench@example.org:bench-pass \
    --mail-from bench@example.org --mail-rcpt rcpt@example.org --upload-file "$WORK/curl.eml"
  t2=$(now)
  echo "$t1 - $t0" | bc >>"$WORK/bridge.times"
  echo "$t2 - $t1" | bc >>"$WORK/curl.times"
  i=$((i + 1))
done
median() { sort -n "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
B=$(median "$WORK/bridge.times")
C=$(median "$WORK/curl.times")
echo "vornel-bridge send median: ${B}s"
echo "curl smtp upload median:   ${C}s"
echo "ratio: $(echo "scale=2; $B / $C" | bc)"
