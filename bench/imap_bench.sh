#!/usr/bin/env bash
# The IMAP client's benchmarks: the response parser (50 MB literal stream
# against memcpy; 1,000 to 100,000 short LIST/FETCH lines for linearity),
# then `vornel-bridge folders` against curl on a private Dovecot.
#
#   bench/imap_bench.sh [path/to/vornel-bridge]
#
# Builds the parser benchmark itself (-O2, no sanitizers) so it needs no
# configured build folder. On a busy machine read the CPU column.
set -euo pipefail
root=$(dirname "$(realpath "$0")")/..
out=$(mktemp -d /tmp/vbimapbench-XXXXXX)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -DNDEBUG -I"$root/src" "$root/bench/imap_parser_bench.cpp" \
  "$root/src/imap/protocol.cpp" "$root/src/common/error.cpp" -lbenchmark -pthread \
  -o "$out/imap_parser_bench"
"$out/imap_parser_bench"
"$root/bench/imap_folders.sh" "${1:-build-release/vornel-bridge}"
