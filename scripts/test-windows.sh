#!/bin/bash
# The Windows build, made here with mingw-w64 and tested under Wine:
#  1. the Windows libraries (built once, then taken from the cache),
#  2. vornel-bridge.exe and the Windows test binary, cross-compiled,
#  3. the Windows tests (Credential Manager, command line, console streams)
#     run by ctest through Wine in a private Wine prefix,
#  4. the end-to-end tests of the Linux test binary run a second time with
#     `wine vornel-bridge.exe` in place of the Linux binary.
#
# VB_LINUX_BUILD  the Linux test build whose vornel_tests drives step 4
#                 (default build/test, as made by scripts/test.sh; built here
#                 when missing)
# VB_E2E_FILTER   gtest filter of step 4 (default: every test that runs the
#                 program but needs no Secret Service:
#                 *EndToEnd*:FoldersCommand.*:ReadingCommands.*-SecretServiceStore.*)
#
# Step 4 also runs the MCP client test (the official SDK) against the exe.
# Last, the release package is built (scripts/package-windows.sh) and
# checked under Wine as a user meets it (scripts/check-windows-package.py).
set -euo pipefail
cd "$(dirname "$0")/.."

NICE="nice -n 19"
JOBS=2

./scripts/install-windows-deps.sh
PREFIX=$(./scripts/build-windows-deps.sh)

BUILD=build/windows
$NICE cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DVB_WIN_DEPS="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DVB_TESTS=OFF -DVB_WIN_TESTS=ON >/dev/null
$NICE cmake --build "$BUILD" -j"$JOBS" --target vornel-bridge vornel_win_tests
EXE="$PWD/$BUILD/vornel-bridge.exe"
x86_64-w64-mingw32-strip -o "$BUILD/vornel-bridge-stripped.exe" "$EXE"
echo "test-windows: stripped exe $(stat -c %s "$BUILD/vornel-bridge-stripped.exe") bytes"

LINUX_BUILD=${VB_LINUX_BUILD:-build/test}
if [ ! -x "$LINUX_BUILD/vornel_tests" ] || [ ! -x "$LINUX_BUILD/tests/vb_mcp_test_servers" ]; then
  $NICE cmake -S . -B "$LINUX_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVB_SANITIZE=ON
  $NICE cmake --build "$LINUX_BUILD" -j"$JOBS" --target vornel_tests vornel-bridge vb_mcp_test_servers
fi

# A Wine prefix of this run only. Wine's own services, once started, inherit
# the output pipes of whatever started them and would keep ctest waiting, so
# the server is started persistent and the prefix booted before the tests,
# and both are ended afterwards.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vb-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Command lines and environment pass between Linux and Windows as UTF-8.
export LC_ALL=C.UTF-8
cleanup() {
  exec 9>&- 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
wineserver -p
$NICE wineboot -i >/dev/null 2>&1
# Wine's desktop process (and the services it starts) ends a few seconds
# after the last program using it and is started again by the next one,
# inheriting that program's output pipes, which a test then waits on for
# the desktop's idle time. A shell waiting on a pipe of its own keeps the
# desktop up for the whole run.
mkfifo "$WINEPREFIX/hold"
wine cmd.exe <"$WINEPREFIX/hold" >/dev/null 2>&1 &
exec 9>"$WINEPREFIX/hold"

status=0
ctest --test-dir "$BUILD" --output-on-failure --timeout 900 || status=1

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
VB_WINDOWS_EXE="$EXE" "$LINUX_BUILD/vornel_tests" \
  --gtest_filter="${VB_E2E_FILTER:-*EndToEnd*:FoldersCommand.*:ReadingCommands.*-SecretServiceStore.*}" \
  </dev/null || status=1

if [ -x "$LINUX_BUILD/tests/vb_mcp_test_servers" ] && command -v node >/dev/null; then
  # 77: the SDK is not installed (npm ci --prefix tests/mcp was not run).
  rc=0
  node tests/mcp/sdk_test.mjs "$EXE" "$LINUX_BUILD/tests/vb_mcp_test_servers" </dev/null || rc=$?
  [ "$rc" = 0 ] || [ "$rc" = 77 ] || status=1
else
  echo "test-windows: $LINUX_BUILD/tests/vb_mcp_test_servers or node missing: MCP SDK test not run" >&2
  status=1
fi

if zip=$(VB_WIN_BUILD="$BUILD" ./scripts/package-windows.sh); then
  python3 scripts/check-windows-package.py "$zip" </dev/null || status=1
else
  status=1
fi

exit $status
