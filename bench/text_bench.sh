#!/bin/sh
# Builds and runs the text conversion and message reading benchmark with
# optimisation and without sanitizers. Usage: bench/text_bench.sh
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${TMPDIR:-/tmp}/vb_text_bench
g++ -std=c++20 -O2 -DNDEBUG -I"$root/src" $(pkg-config --cflags gmime-3.0) \
  "$root/bench/text_bench.cpp" \
  "$root/src/parser/text.cpp" "$root/src/parser/html_body_text.cpp" \
  "$root/src/parser/html_entities.cpp" "$root/src/parser/message.cpp" \
  "$root/src/parser/mime_decode.cpp" "$root/src/parser/mime_parts.cpp" \
  "$root/src/parser/inline_parts.cpp" "$root/src/imap/records.cpp" \
  "$root/src/imap/header_words.cpp" "$root/src/imap/header_fields.cpp" \
  "$root/src/common/dates.cpp" \
  "$root/src/common/text.cpp" "$root/src/common/gmime_init.cpp" \
  "$root/src/common/json.cpp" "$root/src/common/error.cpp" \
  $(pkg-config --libs gmime-3.0) -pthread -o "$out"
"$out"
