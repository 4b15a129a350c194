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
  if [ -f "$RUN/env" ]; then kill "$(sed -n 's/^DOVECOT_PID=//p' "$RUN/env")" 2>/dev/null || true; fi
  rm -rf "$RUN"
}
trap cleanup EXIT INT TERM
./scripts/demo-servers.sh "$RUN"
. "$RUN/env"
export SSL_CERT_FILE="$DEMO_CA"   # trust the demo CA
HOME_DIR="$(./scripts/make-demo-db.sh "$RUN" "$DEMO_IMAPS_PORT")"

step() {
  printf '\n$ vornel-bridge %s\n' "$*"
  "$BRIDGE" --home "$HOME_DIR" "$@"
}

step doctor
step accounts
step folders --account demo@localhost
