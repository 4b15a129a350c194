#!/bin/sh
# Installs the Debian packages the Windows cross build needs on top of
# scripts/install-deps.sh: the mingw-w64 toolchain, Wine to run the tests,
# the tools the library builds in build-windows-deps.sh call, and zip for
# the release package.
# Kept apart so the Linux build and demo never pull Wine in.
set -eu

PACKAGES="
  g++-mingw-w64-x86-64-posix wine64 wine
  meson ninja-build autoconf automake libtool gtk-doc-tools tcl
  pkg-config dpkg-dev xz-utils zip
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
