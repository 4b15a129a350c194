#!/bin/sh
# Installs, builds the release program and runs it on a local demo: a demo
# desktop-client folder with its database, then the reports.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVB_TESTS=OFF
cmake --build build/release -j"$(nproc)" --target vornel-bridge
BRIDGE="$PWD/build/release/vornel-bridge"

RUN="$PWD/demo/run"
mkdir -p "$RUN"
HOME_DIR="$(./scripts/make-demo-db.sh "$RUN")"

step() {
  printf '\n$ vornel-bridge %s\n' "$*"
  "$BRIDGE" --home "$HOME_DIR" "$@"
}

step doctor
step accounts
