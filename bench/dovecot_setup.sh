# shellcheck shell=bash
# Shared by the benchmarks that time the program against a private Dovecot.
# Source it from bash with BIN set to the program; it checks BIN, makes a
# work folder ($work, removed on exit together with the server) and defines:
#   bench_start_dovecot [MAILBOX...]  starts Dovecot with the user "bench"
#       (password "bench-pw") and the special-use MAILBOXes, trusts its CA
#       (SSL_CERT_FILE, CURL_CA_BUNDLE), sets $port and $mail (the user's
#       maildir), and makes the desktop client's folder $home with one
#       account for that user
#   bench_large_message FILE MB [DATA]  a message with an MB MiB attachment
#   now      the time in nanoseconds
#   median   the median of its arguments
#   ratio A B   A / B with two decimals

[ -x "$BIN" ] || { echo "no executable at $BIN" >&2; exit 1; }
BIN=$(realpath "$BIN")
bench_root=$(dirname "${BASH_SOURCE[0]}")/..
bench_root=$(realpath "$bench_root")
. "$bench_root/scripts/lib/dovecot.sh"

work=$(mktemp -d /tmp/vbbench-XXXXXX)
chmod 755 "$work"
DOVECOT_PID=
bench_cleanup() {
  if [ -n "$DOVECOT_PID" ]; then
    kill "$DOVECOT_PID" 2>/dev/null || true
    wait "$DOVECOT_PID" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap bench_cleanup EXIT

bench_start_dovecot() {
  dovecot_start "$work/dovecot" bench bench-pw "$@"
  export SSL_CERT_FILE="$DOVECOT_CA" CURL_CA_BUNDLE="$DOVECOT_CA"
  port=$DOVECOT_PORT
  mail=$DOVECOT_MAIL/bench

  home="$work/Vornel-Mail"
  mkdir -p "$home/vornel-files"
  touch "$home/Vornel.exe"
  sqlite3 "$home/vornel-files/vornel.db" <"$bench_root/tests/support/schema.sql"
  sqlite3 "$home/vornel-files/vornel.db" "INSERT INTO accounts (id, email, imap_host, imap_port,
    imap_security, imap_username, imap_password_enc, sort_order) VALUES (1, 'bench@example.org',
    'localhost', $port, 'ssl', 'bench', 'bench-pw', 0);"
}

# bench_large_message FILE MB [DATA]: writes to FILE a message whose part 2
# is an attachment of MB MiB of random bytes in base64 (76-character CRLF
# lines, a 28.7 MB message for 20 MiB), and the raw bytes to DATA if given.
bench_large_message() {
  python3 - "$1" "$2" "${3:-}" <<'PY'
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
if sys.argv[3]:
    with open(sys.argv[3], "wb") as f:
        f.write(data)
PY
}

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ratio() { awk -v b="$1" -v c="$2" 'BEGIN {printf "%.2f", b / c}'; }
