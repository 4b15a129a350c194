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
. "$(dirname "$0")/dovecot_setup.sh"
bench_start_dovecot

# INBOX: one message with a 20 MB attachment. Big: 10,000 small messages.
# Both written straight into the maildir before Dovecot indexes them.
inbox="$mail"
big="$inbox/.Big"
mkdir -p "$inbox/cur" "$inbox/new" "$inbox/tmp" "$big/cur" "$big/new" "$big/tmp"
bench_large_message "$inbox/cur/1700000000.M1P1.bench:2," "$ATTACHMENT_MB"
python3 - "$big/cur" "$COUNT" <<'PY'
import sys
for i in range(1, int(sys.argv[2]) + 1):
    with open(f"{sys.argv[1]}/1700000000.M{i}P1.bench:2,", "wb") as f:
        f.write((f"From: Ann Example <ann@example.org>\r\nTo: bench@example.org, Bob <bob@example.org>\r\n"
                 f"Subject: =?UTF-8?Q?Message_{i}_caf=C3=A9?=\r\n"
                 f"Date: Tue, 14 Nov 2023 22:{i % 60:02d}:20 +0000\r\n"
                 f"Message-ID: <m{i}@example.org>\r\n\r\nBody {i}\r\n").encode())
PY
chown -R nobody:nogroup "$DOVECOT_MAIL"
doveadm mailbox status -u bench messages INBOX >/dev/null
doveadm mailbox status -u bench messages Big >/dev/null
message_bytes=$(stat -c %s "$inbox"/cur/*)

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
