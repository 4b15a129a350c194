#!/usr/bin/env bash
# Whole-process time of `vornel-bridge folders` listing the folders of one
# account on a private Dovecot (127.0.0.1, ports of its own): INBOX, Trash,
# Archive, Deleted Items, Projects and Projects/2025. Against curl listing
# the same folders (LIST "" *) on a fresh connection. Prints both medians and
# their ratio.
#
#   bench/imap_folders.sh [path/to/vornel-bridge]     (RUNS=9 by default)
set -euo pipefail

BIN=${1:-build-release/vornel-bridge}
RUNS=${RUNS:-9}
. "$(dirname "$0")/dovecot_setup.sh"
bench_start_dovecot Trash

doveadm mailbox create -u bench -s Archive "Deleted Items" Projects Projects/2025 >/dev/null
doveadm mailbox status -u bench messages Trash >/dev/null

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

b=$(median "${bridge_ms[@]}")
c=$(median "${curl_ms[@]}")
echo "median over $RUNS runs: vornel-bridge folders ${b} ms, curl LIST ${c} ms, ratio $(ratio "$b" "$c")"
