#!/bin/sh
# Installs, builds the release program and runs it on a local demo: a demo
# desktop-client folder with its database and a private IMAP server, then
# the program's commands against them.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVB_TESTS=OFF
cmake --build build/release -j"$(nproc)" --target vornel-bridge
BRIDGE="$PWD/build/release/vornel-bridge"

# The mail server runs as an unprivileged user, so its files live in /tmp.
RUN="$(mktemp -d /tmp/vbdemo.XXXXXX)"
cleanup() {
  if [ -f "$RUN/env" ]; then
    for pid in $(sed -n 's/^[A-Z]*_PID=//p' "$RUN/env"); do kill "$pid" 2>/dev/null || true; done
  fi
  rm -rf "$RUN"
}
trap cleanup EXIT INT TERM
./scripts/demo-servers.sh "$RUN"
. "$RUN/env"
export SSL_CERT_FILE="$DEMO_CA"   # trust the demo CA
HOME_DIR="$(./scripts/make-demo-db.sh "$RUN" "$DEMO_IMAPS_PORT" "$DEMO_SMTP_PORT")"

step() {
  printf '\n$ vornel-bridge %s\n' "$*"
  "$BRIDGE" --home "$HOME_DIR" "$@"
}

step doctor
step accounts
step folders --account demo@localhost
step messages --account demo --limit 10
step messages --account demo --limit 1 --offset 1
step search --account demo --from bob
step search --account demo --subject "réunion" --unread
step read --account demo --uid 3
step read --account demo --uid 4
mkdir -p "$RUN/downloads"
step save-attachment --account demo --uid 4 --all --dir "$RUN/downloads"
step read-attachment --account demo --uid 4 --name hours.csv
printf '\nSaved:\n'
ls -l "$RUN/downloads"
step mark-read --account demo --uid 1,2
step messages --account demo --unread
step trash --account demo --uid 2 --dry-run
step move --account demo --uid 1 --to Archive
step messages --account demo --folder Archive
step search --account demo --all-folders --text demo --limit 2
step move --account demo --from Archive --uid 1 --to INBOX
step send --account demo --to friend@example.org --subject "Hello from the demo" \
  --html "<p>Hi there</p>" --dry-run
step send --account demo --to "Friend <friend@example.org>" --cc colleague@example.org \
  --subject "Hello from the demo" --html "<p>Hi there</p>"
step reply --account demo --uid 2 --text "Noon works for me."
step thread --account demo --uid 2
step draft --account demo --reply-uid 2 --text "One more thing: I may be late."
step forward --account demo --uid 3 --to friend@example.org --text "FYI, below."
step messages --account demo --folder Sent
printf '\nThe SMTP server received:\n'
ls "$RUN/smtp"

# A server that accepts connections and never answers: the command gives up
# after VORNEL_TIMEOUT_SECONDS without progress and names the silent step.
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True); time.sleep(120)' > "$RUN/silent.port" &
echo "SILENT_PID=$!" >> "$RUN/env"
while [ ! -s "$RUN/silent.port" ]; do sleep 0.1; done
sqlite3 "$HOME_DIR/vornel-files/vornel.db" "INSERT INTO accounts (id, email, imap_host,
  imap_port, imap_security, imap_password_enc, smtp_mode, sort_order) VALUES (3,
  'quiet@localhost', '127.0.0.1', $(cat "$RUN/silent.port"), 'ssl', 'pw', 'smtp', 2)"
printf '\n$ VORNEL_TIMEOUT_SECONDS=3 vornel-bridge folders --account quiet@localhost\n'
VORNEL_TIMEOUT_SECONDS=3 "$BRIDGE" --home "$HOME_DIR" folders --account quiet@localhost || true
