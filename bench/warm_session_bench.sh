#!/usr/bin/env bash
# The warm MCP session against Python's imaplib on a warm connection, on a
# private Dovecot (127.0.0.1, ports of its own) whose INBOX holds 10,001
# messages: one with a 20 MB attachment and 10,000 with realistic header
# blocks. Times listing the newest 200, reading one message, reading the
# 20 MB message and listing folders (median of RUNS calls each), the
# server's cold start to the initialize answer, its idle memory and its peak
# memory while reading the large message; prints the table, the ratios and
# the targets.
#
#   bench/warm_session_bench.sh [path/to/vornel-bridge]     (RUNS=20 by default)
# Use a Release build without sanitizers, e.g.
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVB_TESTS=OFF
#   cmake --build build/release --target vornel-bridge
set -euo pipefail

BIN=${1:-build/release/vornel-bridge}
RUNS=${RUNS:-20}
COUNT=10000
ATTACHMENT_MB=20
. "$(dirname "$0")/dovecot_setup.sh"
bench_start_dovecot

mkdir -p "$mail/cur" "$mail/new" "$mail/tmp"
python3 "$bench_root/bench/seed_mailbox.py" "$mail/cur" "$COUNT" "$ATTACHMENT_MB"
chown -R nobody:nogroup "$DOVECOT_MAIL"
doveadm mailbox status -u bench messages INBOX >/dev/null

python3 "$bench_root/bench/warm_session.py" "$BIN" "$home" "$port" "$RUNS"
