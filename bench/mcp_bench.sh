#!/bin/sh
# Round trips of ping and tools/call list_accounts against `vornel-bridge mcp`
# (10,000 sequential requests each), with resident memory before and after,
# and the idle resident memory after initialize.
# Usage: bench/mcp_bench.sh [BINARY] [REQUESTS]
# Use a Release build without sanitizers, e.g.
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVB_TESTS=OFF
#   cmake --build build/release --target vornel-bridge
set -eu
cd "$(dirname "$0")/.."
BINARY="${1:-build/release/vornel-bridge}"
REQUESTS="${2:-10000}"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
HOME_DIR="$WORK/Vornel-Mail"
mkdir -p "$HOME_DIR/vornel-files"
: > "$HOME_DIR/Vornel.exe"
{
  cat tests/support/schema.sql
  for i in 1 2 3; do
    printf "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security,
      imap_username, imap_password_enc, smtp_mode, smtp_host, smtp_port, smtp_security,
      smtp_username, smtp_password_enc, signature_html, sort_order)
      VALUES (%s, 'user%s@example.test', 'User %s', 'imap.example.test', 993, 'ssl',
      'user%s', 'pw', 'smtp', 'smtp.example.test', 465, 'ssl', 'user%s', 'pw', '<p>x</p>', %s);\n" \
      "$i" "$i" "$i" "$i" "$i" "$i"
  done
  echo "INSERT INTO folders (account_id, path, special_use) VALUES (1, 'Sent', 'sent');"
} | sqlite3 "$HOME_DIR/vornel-files/vornel.db"

python3 bench/mcp_roundtrip.py "$BINARY" "$HOME_DIR" "$REQUESTS"
