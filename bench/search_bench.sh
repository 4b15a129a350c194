#!/usr/bin/env bash
# Search through a warm MCP session against Python's imaplib on a warm
# connection, on a private Dovecot (127.0.0.1, ports of its own). The
# folder holds 10,001 messages: one with a 20 MB attachment and 10,000 with
# realistic header blocks, every tenth from the sender searched for (about
# 1,000 matches). Each side asks for the newest 50 matches: the bridge with
# one search_messages call (limit 50), imaplib with the same UID SORT (or
# UID SEARCH) and the UID FETCH of the 50 summaries. Prints the medians and
# their ratio.
#
#   bench/search_bench.sh [path/to/vornel-bridge]     (RUNS=200 by default)
set -euo pipefail

BIN=${1:-build/release/vornel-bridge}
RUNS=${RUNS:-200}
COUNT=10000
ATTACHMENT_MB=20
. "$(dirname "$0")/dovecot_setup.sh"
bench_start_dovecot

# Big: the large message, then 10,000 ordinary ones, written straight into
# the maildir before Dovecot indexes them.
big="$mail/.Big"
mkdir -p "$big/cur" "$big/new" "$big/tmp"
python3 "$bench_root/bench/seed_mailbox.py" "$big/cur" "$COUNT" "$ATTACHMENT_MB"
chown -R nobody:nogroup "$DOVECOT_MAIL"
doveadm mailbox status -u bench messages Big >/dev/null

python3 "$bench_root/bench/search_warm.py" "$BIN" "$home" "$port" "$RUNS"
