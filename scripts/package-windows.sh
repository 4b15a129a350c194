#!/bin/bash
# Builds the Windows release package
#   dist/vornel-bridge-{version}-windows-x64.zip   (and a .sha256 beside it)
# from the cross build (build/windows, made here when needed) and the cached
# Windows libraries (scripts/build-windows-deps.sh), and puts the source
# tarballs of GLib and GMime beside it, to be published with it (the LGPL
# asks for the library's source where the program is offered). Prints the
# zip's path. The zip holds, with no folder around them:
#   vornel-bridge.exe          stripped; OpenSSL, SQLite, Boost, the C++
#                              runtime and the rest linked in statically
#   lib*.dll                   GLib and GMime, exactly the DLLs the exe loads
#                              (walked from its imports), stripped
#   README.txt                 for the Windows user (CRLF line ends)
#   docs/mcp.md
#   THIRD-PARTY-NOTICES.txt    every library's license text, and where the
#                              LGPL libraries' sources are found
#   SHA256SUMS                 of every other file
# Every PE file may import only the DLLs listed in
# scripts/windows-system-dlls.txt and the package's own DLLs.
#
# VB_WIN_BUILD  the cross build folder (default build/windows)
# VB_DIST       where the zip goes (default dist)
set -euo pipefail
cd "$(dirname "$0")/.."

HOST=x86_64-w64-mingw32
NICE="nice -n 19"
log() { echo "package-windows: $*" >&2; }
die() { log "error: $*"; exit 1; }

./scripts/install-windows-deps.sh >&2
PREFIX=$(./scripts/build-windows-deps.sh)
BUILD=${VB_WIN_BUILD:-build/windows}
mkdir -p "${VB_DIST:-dist}"
DIST=$(cd "${VB_DIST:-dist}" && pwd)

$NICE cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DVB_WIN_DEPS="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DVB_TESTS=OFF --no-warn-unused-cli >/dev/null
# stdout carries only the zip path; the build talks on stderr.
$NICE cmake --build "$BUILD" -j2 --target vornel-bridge >&2

VERSION=$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' "$BUILD/generated/common/version.h")
[ -n "$VERSION" ] || die "no version in $BUILD/generated/common/version.h"
NAME="vornel-bridge-$VERSION-windows-x64"
STAGE="$BUILD/package/$NAME"
rm -rf "$STAGE"
mkdir -p "$STAGE/docs"

# ---- the exe and the DLLs it loads ----------------------------------------
SYSTEM_DLLS=$(grep -v '^#' scripts/windows-system-dlls.txt)
imports() { $HOST-objdump -p "$1" | awk '/DLL Name:/ { print tolower($3) }'; }
is_system() { grep -qxF "$1" <<<"$SYSTEM_DLLS"; }
prefix_dll() { find "$PREFIX/bin" -maxdepth 1 -iname "$1" -print -quit; }

$HOST-strip -o "$STAGE/vornel-bridge.exe" "$BUILD/vornel-bridge.exe"
queue=("$STAGE/vornel-bridge.exe")
declare -A SHIPPED
while [ ${#queue[@]} -gt 0 ]; do
  pe=${queue[0]}
  queue=("${queue[@]:1}")
  for dll in $(imports "$pe"); do
    if is_system "$dll" || [ -n "${SHIPPED[$dll]:-}" ]; then continue; fi
    src=$(prefix_dll "$dll")
    [ -n "$src" ] || die "$(basename "$pe") imports $dll, neither a Windows system DLL nor one built in $PREFIX"
    SHIPPED[$dll]=$(basename "$src")
    $HOST-strip -o "$STAGE/${SHIPPED[$dll]}" "$src"
    queue+=("$STAGE/${SHIPPED[$dll]}")
  done
done
log "DLLs: ${SHIPPED[*]}"

# ---- README, docs ---------------------------------------------------------
crlf() { sed 's/\r*$/\r/'; }
sed "s/@VERSION@/$VERSION/g" resources/windows/README.txt.in | crlf > "$STAGE/README.txt"
cp docs/mcp.md "$STAGE/docs/mcp.md"

# ---- notices --------------------------------------------------------------
# Each source package the prefix was built from: name, Debian version,
# upstream tarball, its SHA-256.
source_field() { awk -v s="$1" -v f="$2" '$1 == s { print $f }' "$PREFIX/SOURCES"; }
upstream_version() { local v; v=$(source_field "$1" 2); v=${v#*:}; v=${v%-*}; v=${v%+dfsg}; echo "${v%.dfsg}"; }
dlls_matching() { printf '%s\n' "${SHIPPED[@]}" | grep -E "$1" | LC_ALL=C sort | paste -sd' '; }
rule() { printf '%s\n' "==============================================================================="; }

section() {  # title, license, where
  echo; rule; echo "$1"; rule
  echo "License: $2"
  echo "In this package: $3"
}

debian_source() {  # source package
  local src=$1 ver tarball sha
  ver=$(source_field "$src" 2) tarball=$(source_field "$src" 3) sha=$(source_field "$src" 4)
  cat <<TEXT
Source code: the source tarball $tarball
  (SHA-256 $sha)
from Debian's source package "$src", version $ver, built without changes
(Debian's own patches are not applied) by scripts/build-windows-deps.sh of
the vornel-bridge sources. Get it with
  apt-get source $src=$ver        (on Debian 12, with deb-src enabled)
or from https://snapshot.debian.org/package/$src/$ver/
TEXT
  if [ -f "$PREFIX/sources/$tarball" ]; then
    echo "The same tarball is published beside this package, under that name."
  fi
}

license_file() {  # source package, file name inside its tarball
  local f="$PREFIX/licenses/$1/$2"
  [ -f "$f" ] || die "license file $2 of $1 missing in $PREFIX/licenses"
  echo; cat "$f"
}

# The text of license $2 in the Debian copyright file $1: the indented lines
# after the first "License: $2" line that has any.
debian_license() {
  awk -v lic="$2" '
    found && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; printed = 1; next }
    found && printed { exit }
    { found = ($0 == "License: " lic) }' "$1"
}

boost_version=$(sed -n 's/^#define BOOST_LIB_VERSION "\(.*\)"/\1/p' /usr/include/boost/version.hpp | tr _ .)
json_version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev); json_version=${json_version%-*}
gcc_version=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-base); gcc_version=${gcc_version%%-*}
mingw_version=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev); mingw_version=${mingw_version%-*}
glib_dlls=$(dlls_matching '^lib(glib|gobject|gio|gmodule|gthread)-2\.0-0\.dll$')
gmime_dlls=$(dlls_matching '^libgmime-3\.0-0\.dll$')
[ -n "$glib_dlls" ] && [ -n "$gmime_dlls" ] || die "the exe does not load GLib and GMime DLLs"

{
  cat <<TEXT
vornel-bridge $VERSION for Windows (x64): third-party software
===============================================================================

vornel-bridge.exe and the DLLs beside it contain the libraries below. Each
section names the library, its license, where it is in this package, and
the license text.

GLib and GMime are licensed under the GNU Lesser General Public License,
version 2.1 or later. They are shipped as separate DLLs so that you can
replace them with your own build of those libraries: vornel-bridge.exe
loads the files
  $glib_dlls
  $gmime_dlls
from its own folder. Their sections below say where their source code is.

TEXT
  row() { printf '  %-28s %-26s %s\n' "$@"; }
  row "GLib $(upstream_version glib2.0)" "LGPL-2.1-or-later" "the GLib DLLs"
  row "GMime $(upstream_version gmime)" "LGPL-2.1-or-later" "$gmime_dlls"
  row "PCRE2 $(upstream_version pcre2)" "BSD-3-Clause" "inside the GLib DLLs"
  row "libffi $(upstream_version libffi)" "MIT" "inside the GLib DLLs"
  row "zlib $(upstream_version zlib)" "Zlib" "inside the GLib DLLs"
  row "win_iconv (from GLib)" "public domain" "inside the GLib and GMime DLLs"
  row "OpenSSL $(upstream_version openssl)" "Apache-2.0" "inside vornel-bridge.exe"
  row "SQLite $(upstream_version sqlite3)" "public domain" "inside vornel-bridge.exe"
  row "Boost $boost_version" "BSL-1.0" "inside vornel-bridge.exe"
  row "JSON for Modern C++ $json_version" "MIT" "inside vornel-bridge.exe"
  row "GCC $gcc_version runtime" "GPL-3.0+ with exception" "inside every file"
  row "mingw-w64 $mingw_version runtime" "ZPL-2.1, MIT and others" "inside every file"

  section "GLib $(upstream_version glib2.0)" "LGPL-2.1-or-later" "$glib_dlls"
  debian_source glib2.0
  license_file glib2.0 LICENSES/LGPL-2.1-or-later.txt
  echo
  echo "GLib's declarations of Windows APIs (gio/gwin32api-*.h) are under CC0-1.0:"
  license_file glib2.0 LICENSES/CC0-1.0.txt

  section "GMime $(upstream_version gmime)" "LGPL-2.1-or-later" "$gmime_dlls"
  debian_source gmime
  license_file gmime COPYING

  section "PCRE2 $(upstream_version pcre2)" "BSD-3-Clause WITH PCRE2-exception" \
    "linked into the GLib DLLs"
  debian_source pcre2
  license_file pcre2 LICENCE

  section "libffi $(upstream_version libffi)" "MIT" "linked into the GLib DLLs"
  debian_source libffi
  license_file libffi LICENSE

  section "zlib $(upstream_version zlib)" "Zlib" "linked into the GLib DLLs"
  debian_source zlib
  license_file zlib LICENSE

  section "win_iconv (part of GLib $(upstream_version glib2.0))" "public domain" \
    "linked into the GLib and GMime DLLs"
  echo "The file glib/win_iconv.c of GLib's source (see GLib above) carries no"
  echo "copyright: \"This file is placed in the public domain.\""

  section "OpenSSL $(upstream_version openssl)" "Apache-2.0" "linked into vornel-bridge.exe"
  debian_source openssl
  license_file openssl LICENSE.txt

  section "SQLite $(upstream_version sqlite3)" "public domain" "linked into vornel-bridge.exe"
  debian_source sqlite3
  license_file sqlite3 LICENSE.md

  section "Boost $boost_version (Asio, Beast and the libraries they use)" "BSL-1.0" \
    "compiled into vornel-bridge.exe"
  echo
  debian_license /usr/share/doc/libboost1.81-dev/copyright BSL-1.0

  section "JSON for Modern C++ $json_version" "MIT" "compiled into vornel-bridge.exe"
  echo
  grep -m1 '^Copyright:' /usr/share/doc/nlohmann-json3-dev/copyright | sed 's/^Copyright: */Copyright /'
  echo
  debian_license /usr/share/doc/nlohmann-json3-dev/copyright Expat

  section "GCC $gcc_version runtime libraries (libstdc++, libgcc)" \
    "GPL-3.0-or-later WITH GCC-exception-3.1" "linked into every file"
  echo
  echo "These runtime libraries are licensed under the GNU General Public License,"
  echo "version 3 or later, with version 3.1 of the GCC Runtime Library Exception,"
  echo "which permits distributing programs compiled with GCC under any terms."
  echo
  awk '/^GCC RUNTIME LIBRARY EXCEPTION$/ { on = 1 } on { print }
       on && /^requirements of the license of GCC\.$/ { exit }' \
    /usr/share/doc/gcc-mingw-w64-base/copyright
  echo
  cat /usr/share/common-licenses/GPL-3

  section "mingw-w64 $mingw_version runtime (C runtime start-up code, winpthreads)" \
    "ZPL-2.1, MIT, BSD and public domain, file by file" "linked into every file"
  echo
  echo "The copyright and license of every file of mingw-w64, as Debian records it:"
  echo
  cat /usr/share/doc/mingw-w64-common/copyright
} | crlf > "$STAGE/THIRD-PARTY-NOTICES.txt"

# ---- checksums and the zip --------------------------------------------------
# Fixed timestamps (the last commit's) and a sorted file list, so the same
# sources give the same zip.
(cd "$STAGE" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
  xargs sha256sum > SHA256SUMS)
stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
find "$STAGE" -exec touch -h -d "@$stamp" {} +
ZIP="$DIST/$NAME.zip"
rm -f "$ZIP"
(cd "$STAGE" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC zip -X -D -q -@ "$ZIP")
(cd "$DIST" && sha256sum "$NAME.zip" > "$NAME.zip.sha256")
for tarball in "$PREFIX"/sources/*; do
  if [ -f "$tarball" ]; then cp "$tarball" "$DIST/"; fi
done
log "wrote $DIST/$NAME.zip ($(stat -c %s "$ZIP") bytes)"
echo "$DIST/$NAME.zip"
