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
. "$(dirname "$0")/dovecot_setup.sh"
bench_start_dovecot Trash

# 500 messages, written straight into the maildir before Dovecot indexes it.
inbox="$mail"
mkdir -p "$inbox/cur" "$inbox/new" "$inbox/tmp"
for i in $(seq "$COUNT"); do
  printf 'From: Ann <ann@example.org>\r\nTo: bench@example.org\r\nSubject: Message %d\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMessage-ID: <m%d@example.org>\r\n\r\nBody %d\r\n' \
    "$i" "$i" "$i" >"$inbox/cur/1700000000.M${i}P1.bench:2,"
done
chown -R nobody:nogroup "$DOVECOT_MAIL"
doveadm mailbox status -u bench messages Trash >/dev/null

inbox_uids() {
  doveadm -f flow fetch -u bench uid mailbox INBOX all | sed 's/^uid=//' | paste -sd, -
}
restore() {
  doveadm move -u bench INBOX mailbox Trash all
  [ "$(doveadm -f flow fetch -u bench uid mailbox INBOX all | wc -l)" -eq "$COUNT" ]
}

[ "$COUNT" -gt 200 ] && NO_CURL=${NO_CURL:-1}
NO_CURL=${NO_CURL:-0}
bridge_ms=()
curl_ms=()
for run in $(seq "$RUNS"); do
  uids=$(inbox_uids)
  t0=$(now)
  VORNEL_HOME="$home" "$BIN" trash --account bench@example.org --uid "$uids" >"$work/out.json"
  t1=$(now)
  grep -q '"method": "MOVE"' "$work/out.json"
  bridge_ms+=($(((t1 - t0) / 1000000)))
  restore

  if [ "$NO_CURL" = 1 ]; then
    echo "run $run: bridge ${bridge_ms[-1]} ms"
    continue
  fi
  uids=$(inbox_uids)
  t0=$(now)
  curl -sS --user bench:bench-pw "imaps://localhost:$port/INBOX" -X "UID MOVE $uids Trash" >/dev/null
  t1=$(now)
  curl_ms+=($(((t1 - t0) / 1000000)))
  [ -z "$(inbox_uids)" ]
  restore
  echo "run $run: bridge ${bridge_ms[-1]} ms, curl ${curl_ms[-1]} ms"
done

b=$(median "${bridge_ms[@]}")
if [ "$NO_CURL" = 1 ]; then
  echo "median over $RUNS runs of $COUNT uids: vornel-bridge trash ${b} ms"
  exit 0
fi
c=$(median "${curl_ms[@]}")
echo "median over $RUNS runs of $COUNT uids: vornel-bridge trash ${b} ms, curl UID MOVE ${c} ms, ratio $(ratio "$b" "$c")"
