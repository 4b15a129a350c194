#!/usr/bin/env bash
# Whole-process benchmark of `vornel-bridge save-attachment` on a private
# Dovecot (127.0.0.1, a port of its own): saving the 20 MB attachment of a
# 28.7 MB message, against curl fetching the same section piped through
# `base64 -d` into a file. Reports the medians of time and peak memory (the
# system's `time -v` figure) and checks that both files are the attachment.
#
#   bench/attachment_bench.sh [path/to/vornel-bridge]     (RUNS=7 by default)
set -euo pipefail

BIN=${1:-build-release/vornel-bridge}
RUNS=${RUNS:-7}
ATTACHMENT_MB=20
. "$(dirname "$0")/dovecot_setup.sh"
bench_start_dovecot

# INBOX: one message with a text part and a 20 MB base64 attachment (part 2),
# written straight into the maildir before Dovecot indexes it.
mkdir -p "$mail/cur" "$mail/new" "$mail/tmp" "$work/out" "$work/curl"
bench_large_message "$mail/cur/1700000000.M1P1.bench:2," "$ATTACHMENT_MB" "$work/expected"
chown -R nobody:nogroup "$DOVECOT_MAIL"
doveadm mailbox status -u bench messages INBOX >/dev/null
message_bytes=$(stat -c %s "$mail"/cur/*)
expected=$(sha256sum <"$work/expected" | cut -d' ' -f1)

save_ms=(); save_kb=(); curl_ms=(); curl_kb=()
for run in $(seq "$RUNS"); do
  rm -f "$work/out/"* "$work/curl/"*
  t0=$(now)
  VORNEL_HOME="$home" /usr/bin/time -f %M -o "$work/rss" "$BIN" save-attachment \
    --account bench@example.org --uid 1 --index 0 --dir "$work/out" >"$work/save.json"
  t1=$(now)
  grep -q "\"sha256\": \"$expected\"" "$work/save.json"
  [ "$(sha256sum <"$work/out/big.zip" | cut -d' ' -f1)" = "$expected" ]
  save_ms+=($(((t1 - t0) / 1000000)))
  save_kb+=($(cat "$work/rss"))

  t0=$(now)
  /usr/bin/time -f %M -o "$work/curl-rss" bash -c \
    "curl -sS --user bench:bench-pw 'imaps://localhost:$port/INBOX;UID=1;SECTION=2' |
     base64 -d -i >'$work/curl/big.zip'"
  t1=$(now)
  [ "$(sha256sum <"$work/curl/big.zip" | cut -d' ' -f1)" = "$expected" ]
  curl_ms+=($(((t1 - t0) / 1000000)))
  curl_kb+=($(cat "$work/curl-rss"))
  echo "run $run: save-attachment ${save_ms[-1]} ms (${save_kb[-1]} KB peak)," \
       "curl | base64 -d ${curl_ms[-1]} ms (${curl_kb[-1]} KB peak of the largest process)"
done

s=$(median "${save_ms[@]}"); c=$(median "${curl_ms[@]}"); kb=$(median "${save_kb[@]}")
echo "save-attachment of the 20 MB attachment of a $message_bytes-byte message:" \
     "median ${s} ms, curl | base64 -d ${c} ms, ratio $(ratio "$s" "$c"); peak RSS ${kb} KB"
