#!/usr/bin/env bash
# Whole-process time of `vornel-bridge accounts --compact` on a database with
# 1,000 accounts (secrets kept in the rows), against the sqlite3 shell running
# the same SELECT on the same file. Runs alternate; prints both medians and
# their ratio.
#
#   bench/bench_accounts.sh [path/to/vornel-bridge]     (RUNS=31 by default)
set -euo pipefail

BIN=${1:-build-release/vornel-bridge}
RUNS=${RUNS:-31}
COUNT=1000
[ -x "$BIN" ] || { echo "no executable at $BIN" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not found" >&2; exit 1; }
BIN=$(realpath "$BIN")
SCHEMA=$(dirname "$(realpath "$0")")/../tests/support/schema.sql

work=$(mktemp -d /tmp/vbbench-XXXXXX)
trap 'rm -rf "$work"' EXIT
home="$work/Vornel-Mail"
db="$home/vornel-files/vornel.db"
mkdir -p "$home/vornel-files"
: >"$home/Vornel.exe"

sqlite3 "$db" <"$SCHEMA"
sqlite3 "$db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $COUNT)
INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security,
  imap_username, imap_password_enc, smtp_mode, smtp_host, smtp_port, smtp_security,
  smtp_username, smtp_password_enc, resend_api_key_enc, resend_from_address,
  signature_html, sort_order)
SELECT i, 'user' || i || '@example.com', 'User ' || i, 'imap.example.com', 993, 'ssl',
  NULL, 'imap-secret-' || i, CASE WHEN i % 4 = 0 THEN 'resend' ELSE 'smtp' END,
  'smtp.example.com', 587, 'starttls', NULL, 'smtp-secret-' || i, 're_' || i,
  CASE WHEN i % 4 = 0 THEN 'News <news@example.com>' END,
  '<p>Best regards,<br>User ' || i || '</p>', i % 10
FROM n;
INSERT INTO folders (account_id, path, special_use) SELECT id, 'Sent', 'sent' FROM accounts;
SQL

QUERY="SELECT id, email, display_name, imap_host, imap_port, imap_security, imap_username,
  imap_password_enc, smtp_mode, smtp_host, smtp_port, smtp_security, smtp_username,
  smtp_password_enc, resend_api_key_enc, resend_from_address, signature_html
  FROM accounts ORDER BY sort_order, id"

# Nanoseconds taken by one run of the command given.
time_ns() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

export VORNEL_HOME="$home"
# Warm the page cache and check both commands work.
"$BIN" accounts --compact >/dev/null
sqlite3 "$db" "$QUERY" >/dev/null

bridge_times=()
shell_times=()
for ((r = 0; r < RUNS; r++)); do
  bridge_times+=("$(time_ns "$BIN" accounts --compact)")
  shell_times+=("$(time_ns sqlite3 "$db" "$QUERY")")
done

bridge=$(printf '%s\n' "${bridge_times[@]}" | median)
shell=$(printf '%s\n' "${shell_times[@]}" | median)
awk -v b="$bridge" -v s="$shell" -v n="$RUNS" 'BEGIN {
  printf "runs: %d each, alternating\n", n
  printf "vornel-bridge accounts --compact: median %.2f ms\n", b / 1e6
  printf "sqlite3 SELECT:                   median %.2f ms\n", s / 1e6
  printf "ratio: %.2fx\n", b / s
}'
