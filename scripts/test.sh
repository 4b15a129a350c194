#!/bin/sh
# Installs what the tests need, builds the sanitizer test build and runs
# every test: unit tests, end-to-end runs of the binary against private
# Dovecot, SMTP and HTTPS servers, the fuzz corpora and the MCP client tests.
# The Secret Service tests run against a gnome-keyring in a private D-Bus
# session started here. Then the Windows build: vornel-bridge.exe is
# cross-compiled and its tests, the end-to-end ones included, run under Wine
# (scripts/test-windows.sh; VB_SKIP_WINDOWS=1 leaves it out).
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

BUILD=build/test
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVB_SANITIZE=ON -DVB_WERROR=ON
cmake --build "$BUILD" -j"$(nproc)"

if [ -f tests/mcp/package-lock.json ]; then
  npm ci --prefix tests/mcp --no-audit --no-fund --loglevel=error
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export VB_REQUIRE_KEYRING=1
status=0
dbus-run-session -- tests/support/with-keyring.sh \
  ctest --test-dir "$BUILD" --output-on-failure --timeout 1800 -j2 || status=1

if [ "${VB_SKIP_WINDOWS:-0}" != 1 ]; then
  VB_LINUX_BUILD="$BUILD" ./scripts/test-windows.sh || status=1
fi
exit $status
