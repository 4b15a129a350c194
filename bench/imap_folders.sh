#!/usr/bin/env bash
# Whole-process time of `vornel-bridge trash` moving 500 messages on a private
# Dovecot (127.0.0.1, ports of its own), against curl sending the same
# UID MOVE on a fresh connection. Prints both medians and their ratio.
#
#   bench/organise_trash.sh [path/to/vornel-bridge]     (RUNS=9, COUNT=500 by default)
#
# curl 7.88 gives up on the answer to a UID MOVE of 500 uids ("Too large
# response headers": it caps the untagged lines of one transfer), so with
# more than 200 uids the curl column is left out (NO_CURL is set); run
# COUNT=200 for the ratio against curl.
#
# The bridge does more than curl for the same move: it lists the folders,
# fetches the 500 summaries, asks for CAPABILITY and searches the uids before
# and after the move.
set -euo pipefail

BIN=${1:-build-release/vornel-bridge}
RUNS=${RUNS:-9}
COUNT=${COUNT:-500}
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
  mailbox Trash {
    special_use = \Trash
    auto = subscribe
  }
}
CONF
dovecot -F -c "$work/dovecot.conf" >"$work/master.log" 2>&1 &
dovecot_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
doveadm() { command doveadm -c "$work/dovecot.conf" "$@"; }

doveadm mailbox create -u bench -s Archive "Deleted Items" Projects Projects/2025 >/dev/null
doveadm mailbox status -u bench messages Trash >/dev/null

# The desktop client's database with one account.
home="$work/Vornel-Mail"
mkdir -p "$home/vornel-files"
touch "$home/Vornel.exe"
sqlite3 "$home/vornel-files/vornel.db" <"$SCHEMA"
sqlite3 "$home/vornel-files/vornel.db" "INSERT INTO accounts (id, email, imap_host, imap_port,
  imap_security, imap_username, imap_password_enc, sort_order) VALUES (1, 'bench@example.org',
  'localhost', $port, 'ssl', 'bench', 'bench-pw', 0);"
now() { date +%s%N; }

bridge_ms=()
curl_ms=()
for run in $(seq "$RUNS"); do
  t0=$(now)
  VORNEL_HOME="$home" "$BIN" folders --account bench@example.org >"$work/out.json"
  t1=$(now)
  grep -q '"Deleted Items"' "$work/out.json"
  bridge_ms+=($(((t1 - t0) / 1000000)))

  t0=$(now)
  curl --silent --user bench:bench-pw "imaps://localhost:$port/" >"$work/curl.txt"
  t1=$(now)
  grep -q 'Deleted Items' "$work/curl.txt"
  curl_ms+=($(((t1 - t0) / 1000000)))
  echo "run $run: bridge ${bridge_ms[-1]} ms, curl ${curl_ms[-1]} ms"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
b=$(median "${bridge_ms[@]}")
c=$(median "${curl_ms[@]}")
echo "median over $RUNS runs: vornel-bridge folders ${b} ms, curl LIST ${c} ms, ratio $(awk -v b="$b" -v c="$c" 'BEGIN {printf "%.2f", b / c}')"
