#!/bin/sh
# Runs a command with a private, unlocked gnome-keyring serving the Secret
# Service on the current D-Bus session bus, then stops that keyring and
# removes its folders. Exits with the command's status.
#
#   dbus-run-session -- tests/support/with-keyring.sh <command> [args...]
#
# The keyring keeps its data in fresh XDG_DATA_HOME / XDG_RUNTIME_DIR folders,
# so nothing of the user's own keyring is read or changed. The command sees
# VB_REQUIRE_KEYRING=1, which tells the keyring tests not to skip.
set -u

if [ "$#" -eq 0 ]; then
  echo "usage: dbus-run-session -- $0 <command> [args...]" >&2
  exit 2
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "$0: no D-Bus session bus; run me under dbus-run-session" >&2
  exit 2
fi

data_dir=$(mktemp -d) || exit 2
runtime_dir=$(mktemp -d) || { rm -rf "$data_dir"; exit 2; }
chmod 700 "$runtime_dir"
export XDG_DATA_HOME="$data_dir" XDG_RUNTIME_DIR="$runtime_dir"
keyring_pid=""

cleanup() {
  if [ -n "$keyring_pid" ]; then
    kill "$keyring_pid" 2>/dev/null
    # Give it a moment to exit, then insist.
    i=0
    while kill -0 "$keyring_pid" 2>/dev/null && [ "$i" -lt 50 ]; do
      sleep 0.1
      i=$((i + 1))
    done
    kill -9 "$keyring_pid" 2>/dev/null
    wait "$keyring_pid" 2>/dev/null
    keyring_pid=""
  fi
  rm -rf "$data_dir" "$runtime_dir"
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

# In the foreground the daemon stays our child, so $! is its PID. --unlock
# reads the password of the (new) login collection from standard input.
printf '%s' "vb-test-keyring" |
  gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$runtime_dir/keyring.log" 2>&1 &
keyring_pid=$!

owned=no
i=0
while [ "$i" -lt 100 ]; do
  if dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply \
       /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
       string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    owned=yes
    break
  fi
  if ! kill -0 "$keyring_pid" 2>/dev/null; then break; fi
  sleep 0.1
  i=$((i + 1))
done
if [ "$owned" != yes ]; then
  echo "$0: gnome-keyring did not take org.freedesktop.secrets on the bus" >&2
  cat "$runtime_dir/keyring.log" >&2
  cleanup
  exit 2
fi

VB_REQUIRE_KEYRING=1 "$@"
status=$?
cleanup
exit "$status"
