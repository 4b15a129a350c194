#!/bin/sh
# Installs every Debian package the build, the tests, the demo and the
# benchmarks need. Safe to run again; does nothing when all are present.
set -eu

PACKAGES="
  build-essential cmake ninja-build pkg-config git
  libboost1.81-dev libssl-dev libsqlite3-dev sqlite3 libgmime-3.0-dev
  nlohmann-json3-dev libsecret-1-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  dovecot-core dovecot-imapd
  python3 python3-aiosmtpd
  gnome-keyring libsecret-tools dbus dbus-x11
  openssl ca-certificates curl procps ccache
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

# Node.js runs the MCP client tests; a machine may already carry its own
# build of it (with npm), which Debian's packages would conflict with.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing="$missing nodejs npm"
fi

if [ -z "$missing" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# policy-rc.d keeps package scripts from starting system-wide services
# (dovecot); the tests run their own instances.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  remove_policy=1
fi
$SUDO apt-get install -y -q --no-install-recommends $missing
if [ "${remove_policy:-0}" = 1 ]; then $SUDO rm -f /usr/sbin/policy-rc.d; fi
