#!/bin/bash
# Builds the C libraries vornel-bridge links for x86_64-w64-mingw32 into one
# prefix, from Debian's source packages, and caches that prefix outside the
# clone, keyed by the library versions and this recipe's revision.
#
# GLib and GMime (LGPL-2.1-or-later) are built as DLLs (in bin/, with import
# libraries in lib/), so a user can swap in their own build of them; pcre2,
# libffi, zlib and a no-translation libintl stub are linked statically into
# those DLLs. zlib, OpenSSL and SQLite are static libraries for the exe. The
# C runtime pieces (libgcc, winpthreads) are linked statically everywhere, so
# the DLLs import only Windows system DLLs and each other.
#
# Besides the libraries the prefix holds, for the package's notices:
#   SOURCES     one line per source package: name, Debian version, upstream
#               tarball and its SHA-256
#   licenses/   each source's license files, as found in its tarball
#   sources/    the upstream tarballs of GLib and GMime, which a release
#               publishes beside the package (LGPL)
#
#   scripts/build-windows-deps.sh        prints the prefix path on stdout
#
# VB_WIN_DEPS_CACHE   folder holding the cached prefixes
#                     (default: $HOME/.cache/vornel-bridge)
# VB_WIN_DEPS_JOBS    parallel jobs (default 2)
#
# Sources come through a private apt configuration whose deb-src entries are
# derived at run time from the machine's own apt sources; it lives in a
# temporary folder that is removed on exit, failure included, so the
# machine's apt state is never touched. Boost and nlohmann/json are
# header-only and platform-neutral: the prefix links to the host's copies
# under hostinc/, never to /usr/include as a whole (that would shadow
# mingw's own C headers).
set -euo pipefail

RECIPE=2
HOST=x86_64-w64-mingw32
JOBS=${VB_WIN_DEPS_JOBS:-2}
CACHE_ROOT=${VB_WIN_DEPS_CACHE:-$HOME/.cache/vornel-bridge}
NICE="nice -n 19"

log() { echo "build-windows-deps: $*" >&2; }
die() { log "error: $*"; exit 1; }

# Source package -> binary package whose candidate version names it.
SOURCES="zlib:zlib1g-dev openssl:libssl-dev sqlite3:libsqlite3-dev
  pcre2:libpcre2-dev libffi:libffi-dev glib2.0:libglib2.0-dev
  gmime:libgmime-3.0-dev"

# "1:1.2.13.dfsg-1+deb12u1" -> "1.2.13.dfsg"
upstream_of() { local v=${1#*:}; echo "${v%-*}"; }

declare -A UPSTREAM
key_text="recipe=$RECIPE host=$HOST"
for pair in $SOURCES; do
  src=${pair%%:*} bin=${pair#*:}
  ver=$(apt-cache policy "$bin" 2>/dev/null | awk '/Candidate:/{print $2}')
  [ -n "$ver" ] && [ "$ver" != "(none)" ] || die "apt knows no version of $bin"
  UPSTREAM[$src]=$(upstream_of "$ver")
  key_text="$key_text $src=${UPSTREAM[$src]}"
done
KEY=$(printf '%s' "$key_text" | sha256sum | cut -c1-12)
PREFIX="$CACHE_ROOT/win-deps-$KEY"

if [ -f "$PREFIX/.complete" ]; then
  log "cached: $PREFIX"
  echo "$PREFIX"
  exit 0
fi

for tool in $HOST-gcc-posix $HOST-g++-posix meson ninja autoreconf gtkdocize tclsh wine pkg-config; do
  command -v "$tool" >/dev/null || die "$tool missing: run scripts/install-windows-deps.sh"
done

mkdir -p "$CACHE_ROOT"
exec 9>"$CACHE_ROOT/.lock"
log "waiting for the cache lock"
flock 9
if [ -f "$PREFIX/.complete" ]; then   # built by another run meanwhile
  echo "$PREFIX"
  exit 0
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vb-win-deps.XXXXXX")
WINE_DIR=""
cleanup() {
  if [ -n "$WINE_DIR" ]; then
    WINEPREFIX="$WINE_DIR" wineserver -k 2>/dev/null || true
  fi
  rm -rf "$WORK" "$PREFIX.partial"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

STAGE="$PREFIX.partial"
rm -rf "$STAGE"
mkdir -p "$STAGE"/{lib,include,bin} "$WORK/src"
log "building into $STAGE ($key_text)"

# ---- sources -------------------------------------------------------------
APT="$WORK/apt"
mkdir -p "$APT/parts" "$APT/lists/partial" "$APT/cache/archives/partial"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || die "no VERSION_CODENAME in /etc/os-release"

# deb822 stanzas: keep those of this release, turned into deb-src.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk -v rel="$codename" '
    function flush() { if (keep && text != "") printf "%s\n", text; text = ""; keep = 0 }
    /^[[:space:]]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ { $0 = "Types: deb-src" }
    /^Suites:/ { if ($0 ~ ("[[:space:]]" rel)) keep = 1 }
    { text = text $0 "\n" }
    END { flush() }' "$f" >> "$APT/parts/debsrc.sources"
done
# one-line entries
: > "$APT/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  awk -v rel="$codename" '$1 == "deb" && $0 ~ ("[[:space:]]" rel) { $1 = "deb-src"; print }' \
    "$f" >> "$APT/sources.list"
done
[ -s "$APT/parts/debsrc.sources" ] || [ -s "$APT/sources.list" ] ||
  die "no apt source for $codename found to derive deb-src entries from"

APT_OPTS=(-o "Dir::Etc::SourceList=$APT/sources.list" -o "Dir::Etc::SourceParts=$APT/parts"
  -o "Dir::State::Lists=$APT/lists" -o "Dir::Cache=$APT/cache" -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root")
log "apt-get update (private deb-src lists)"
apt-get "${APT_OPTS[@]}" -q update >"$WORK/apt-update.log" 2>&1 ||
  { cat "$WORK/apt-update.log" >&2; die "apt-get update failed"; }

# Fetch the upstream tarball of the wanted version. The newest Debian revision
# may sit in a suite whose pool lacks some of its files, so every revision
# with that upstream version is tried until the orig tarball is there.
fetch() {
  local src=$1 up=${UPSTREAM[$1]} ver
  for ver in $(apt-cache "${APT_OPTS[@]}" showsrc "$src" 2>/dev/null |
               awk '/^Version:/{print $2}' | sort -urV); do
    [ "$(upstream_of "$ver")" = "$up" ] || continue
    (cd "$WORK/src" && apt-get "${APT_OPTS[@]}" -q source --download-only "$src=$ver" \
      >>"$WORK/apt-source.log" 2>&1) || true
    if compgen -G "$WORK/src/${src}_${up}.orig.tar.*" >/dev/null; then
      DEBIAN_VERSION[$src]=$ver
      return 0
    fi
  done
  cat "$WORK/apt-source.log" >&2 2>/dev/null || true
  die "could not fetch the $up source of $src"
}

unpack() {  # prints the unpacked folder
  local src=$1 up=${UPSTREAM[$1]} tarball
  tarball=$(compgen -G "$WORK/src/${src}_${up}.orig.tar.*" | grep -v '\.asc$' | head -n1)
  local dir="$WORK/src/$src"
  mkdir -p "$dir"
  tar -xf "$tarball" -C "$dir" --strip-components=1
  mkdir -p "$STAGE/licenses/$src"
  find "$dir" -maxdepth 1 -type f \( -name 'COPYING*' -o -name 'LICEN[CS]E*' -o -name 'README' \) \
    -exec cp {} "$STAGE/licenses/$src/" \;
  if [ -d "$dir/LICENSES" ]; then cp -r "$dir/LICENSES" "$STAGE/licenses/$src/"; fi
  echo "$dir"
}

declare -A DEBIAN_VERSION
for pair in $SOURCES; do
  fetch "${pair%%:*}"
done
log "sources fetched"
for pair in $SOURCES; do
  src=${pair%%:*}
  tarball=$(compgen -G "$WORK/src/${src}_${UPSTREAM[$src]}.orig.tar.*" | grep -v '\.asc$' | head -n1)
  printf '%s %s %s %s\n' "$src" "${DEBIAN_VERSION[$src]}" "$(basename "$tarball")" \
    "$(sha256sum "$tarball" | cut -d' ' -f1)" >> "$STAGE/SOURCES"
  case $src in
    glib2.0 | gmime) mkdir -p "$STAGE/sources" && cp "$tarball" "$STAGE/sources/" ;;
  esac
done

CC="$HOST-gcc-posix"
CXX="$HOST-g++-posix"
export PKG_CONFIG_LIBDIR="$STAGE/lib/pkgconfig"
unset PKG_CONFIG_PATH
step() { log "$1"; }

# ---- zlib ----------------------------------------------------------------
step zlib
d=$(unpack zlib)
(cd "$d" && CHOST=$HOST CC=$CC ./configure --static --prefix="$STAGE" >/dev/null &&
  $NICE make -j"$JOBS" libz.a >/dev/null && make install >/dev/null)

# ---- OpenSSL -------------------------------------------------------------
# OPENSSLDIR is fixed on purpose to a folder that does not exist: the program
# trusts the Windows system store plus SSL_CERT_FILE / SSL_CERT_DIR, never a
# path baked in at build time.
step openssl
d=$(unpack openssl)
(cd "$d" && CC=gcc-posix ./Configure mingw64 no-shared no-tests --cross-compile-prefix=$HOST- \
    --prefix="$STAGE" --libdir=lib "--openssldir=/nonexistent-openssldir" >/dev/null &&
  $NICE make -j"$JOBS" build_libs >"$WORK/openssl.log" 2>&1 &&
  make install_dev >/dev/null) || { tail -40 "$WORK/openssl.log" >&2; die "openssl"; }

# ---- SQLite --------------------------------------------------------------
# The Debian tarball is the full tree: generate the amalgamation on the host
# (needs tclsh), then cross-compile that one file.
step sqlite
d=$(unpack sqlite3)
mkdir -p "$d/bld-host"
(cd "$d/bld-host" && ../configure --disable-tcl >/dev/null &&
  $NICE make sqlite3.c sqlite3.h >"$WORK/sqlite.log" 2>&1 &&
  $NICE $CC -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 \
    -c sqlite3.c -o sqlite3-mingw.o &&
  $HOST-ar rcs "$STAGE/lib/libsqlite3.a" sqlite3-mingw.o &&
  cp sqlite3.h ../src/sqlite3ext.h "$STAGE/include/") || { tail -40 "$WORK/sqlite.log" >&2; die sqlite; }
cat > "$STAGE/lib/pkgconfig/sqlite3.pc" <<PC
prefix=$STAGE
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine
Version: ${UPSTREAM[sqlite3]}
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
PC

# ---- pcre2 ---------------------------------------------------------------
step pcre2
d=$(unpack pcre2)
(cd "$d" && ./configure --host=$HOST CC=$CC --prefix="$STAGE" --disable-shared --enable-static \
    --enable-unicode --disable-pcre2grep-jit >/dev/null &&
  $NICE make -j"$JOBS" libpcre2-8.la >/dev/null &&
  make install-libLTLIBRARIES install-includeHEADERS install-nodist_includeHEADERS \
    install-pkgconfigDATA >/dev/null)

# ---- libffi --------------------------------------------------------------
step libffi
d=$(unpack libffi)
(cd "$d" && ./configure --host=$HOST CC=$CC --prefix="$STAGE" --disable-shared --enable-static \
    --disable-docs --disable-multi-os-directory >/dev/null &&
  $NICE make -j"$JOBS" >/dev/null && make install >/dev/null)

# ---- libintl stub --------------------------------------------------------
# GLib needs libintl even without translations and Debian carries no Windows
# libintl source; the program ships no translations, so a stub that returns
# the message ids is enough. format_arg keeps GLib's -Werror=format=2 happy.
step "libintl stub"
cat > "$STAGE/include/libintl.h" <<'H'
#ifndef VB_LIBINTL_STUB_H
#define VB_LIBINTL_STUB_H
#ifdef __cplusplus
extern "C" {
#endif
char *gettext(const char *msgid) __attribute__((format_arg(1)));
char *dgettext(const char *domain, const char *msgid) __attribute__((format_arg(2)));
char *dcgettext(const char *domain, const char *msgid, int category) __attribute__((format_arg(2)));
char *ngettext(const char *msgid, const char *plural, unsigned long n)
    __attribute__((format_arg(1))) __attribute__((format_arg(2)));
char *dngettext(const char *domain, const char *msgid, const char *plural, unsigned long n)
    __attribute__((format_arg(2))) __attribute__((format_arg(3)));
char *dcngettext(const char *domain, const char *msgid, const char *plural, unsigned long n,
                 int category) __attribute__((format_arg(2))) __attribute__((format_arg(3)));
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dir);
char *bind_textdomain_codeset(const char *domain, const char *codeset);
#ifdef __cplusplus
}
#endif
#endif
H
cat > "$WORK/intl.c" <<'C'
#include <libintl.h>
char *gettext(const char *m) { return (char *)m; }
char *dgettext(const char *d, const char *m) { (void)d; return (char *)m; }
char *dcgettext(const char *d, const char *m, int c) { (void)d; (void)c; return (char *)m; }
char *ngettext(const char *m, const char *p, unsigned long n) { return (char *)(n == 1 ? m : p); }
char *dngettext(const char *d, const char *m, const char *p, unsigned long n) {
  (void)d; return (char *)(n == 1 ? m : p); }
char *dcngettext(const char *d, const char *m, const char *p, unsigned long n, int c) {
  (void)d; (void)c; return (char *)(n == 1 ? m : p); }
static char domain_name[] = "messages";
char *textdomain(const char *d) { (void)d; return domain_name; }
char *bindtextdomain(const char *d, const char *dir) { (void)d; return (char *)dir; }
char *bind_textdomain_codeset(const char *d, const char *c) { (void)d; return (char *)c; }
C
$CC -O2 -I"$STAGE/include" -c "$WORK/intl.c" -o "$WORK/intl.o"
$HOST-ar rcs "$STAGE/lib/libintl.a" "$WORK/intl.o"

# ---- GLib ----------------------------------------------------------------
step glib
d=$(unpack glib2.0)
cat > "$WORK/mingw64.cross" <<CROSS
[binaries]
c = '$CC'
cpp = '$CXX'
ar = '$HOST-ar'
strip = '$HOST-strip'
windres = '$HOST-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = '$STAGE/lib/pkgconfig'

[built-in options]
c_args = ['-I$STAGE/include']
c_link_args = ['-L$STAGE/lib', '-static-libgcc']
cpp_args = ['-I$STAGE/include']
cpp_link_args = ['-L$STAGE/lib', '-static-libgcc']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
(cd "$d" && meson setup _build --cross-file "$WORK/mingw64.cross" --prefix="$STAGE" --libdir=lib \
    --buildtype=release -Ddefault_library=shared -Dtests=false -Dnls=disabled -Dman=false \
    -Dgtk_doc=false -Dlibmount=disabled -Dselinux=disabled -Dxattr=false -Dsysprof=disabled \
    -Dinstalled_tests=false --wrap-mode=nodownload >"$WORK/glib.log" 2>&1 &&
  $NICE ninja -j"$JOBS" -C _build >>"$WORK/glib.log" 2>&1 &&
  meson install -C _build >>"$WORK/glib.log" 2>&1) || { tail -40 "$WORK/glib.log" >&2; die glib; }

# ---- iconv ---------------------------------------------------------------
# mingw has no iconv. GLib carries win_iconv (public domain) but keeps it
# inside its DLL, so the same file is built once more as a static libiconv
# for GMime, with a header that declares its three functions.
step iconv
cat > "$STAGE/include/iconv.h" <<'H'
#ifndef VB_ICONV_SHIM_H
#define VB_ICONV_SHIM_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef void *iconv_t;
iconv_t iconv_open(const char *tocode, const char *fromcode);
size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
int iconv_close(iconv_t cd);
#ifdef __cplusplus
}
#endif
#endif
H
$CC -O2 -c "$WORK/src/glib2.0/glib/win_iconv.c" -o "$WORK/win_iconv.o"
$HOST-ar rcs "$STAGE/lib/libiconv.a" "$WORK/win_iconv.o"

# ---- GMime ---------------------------------------------------------------
step gmime
d=$(unpack gmime)
(cd "$d" && NOCONFIGURE=1 $NICE ./autogen.sh >"$WORK/gmime.log" 2>&1) ||
  { tail -40 "$WORK/gmime.log" >&2; die "gmime autogen"; }
# configure wants to run iconv-detect; run it under Wine in a throw-away prefix.
$CC -O1 -static -I"$STAGE/include" -o "$d/iconv-detect.exe" "$d/iconv-detect.c" \
  -L"$STAGE/lib" -liconv
WINE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vb-win-deps-wine.XXXXXX")
(cd "$d" && WINEPREFIX="$WINE_DIR" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  $NICE wine ./iconv-detect.exe </dev/null >>"$WORK/gmime.log" 2>&1) ||
  { tail -20 "$WORK/gmime.log" >&2; die "iconv-detect under wine"; }
WINEPREFIX="$WINE_DIR" wineserver -k 2>/dev/null || true
sleep 1
rm -rf "$WINE_DIR"
WINE_DIR=""
[ -s "$d/iconv-detect.h" ] || die "iconv-detect.h was not written"
# libtool refuses static archives in a DLL unless told every library may be
# linked (pass_all); the archive here is libiconv.a.
(cd "$d" && ./configure --host=$HOST CC=$CC --prefix="$STAGE" --enable-shared --disable-static \
    --disable-crypto --without-libidn --disable-introspection --disable-vala --disable-gtk-doc \
    --with-libiconv=no ac_cv_func_iconv_open=yes ac_cv_have_iconv_detect_h=yes \
    lt_cv_deplibs_check_method=pass_all LIBS="-liconv" \
    CPPFLAGS="-I$STAGE/include" LDFLAGS="-L$STAGE/lib -static-libgcc" >>"$WORK/gmime.log" 2>&1 &&
  $NICE make -j"$JOBS" -C util >>"$WORK/gmime.log" 2>&1 &&
  $NICE make -j"$JOBS" -C gmime libgmime-3.0.la >>"$WORK/gmime.log" 2>&1 &&
  make -C gmime install-libLTLIBRARIES install-gmimeincludeHEADERS >>"$WORK/gmime.log" 2>&1 &&
  make install-pkgconfigDATA >>"$WORK/gmime.log" 2>&1) || { tail -40 "$WORK/gmime.log" >&2; die gmime; }

# ---- header-only libraries -----------------------------------------------
mkdir -p "$STAGE/hostinc"
[ -d /usr/include/boost ] || die "host Boost headers missing (libboost-dev)"
[ -d /usr/include/nlohmann ] || die "host nlohmann headers missing (nlohmann-json3-dev)"
ln -s /usr/include/boost "$STAGE/hostinc/boost"
ln -s /usr/include/nlohmann "$STAGE/hostinc/nlohmann"

# ---- finish --------------------------------------------------------------
# Libtool archives and installed programs are not needed; the .pc files
# name the staging folder and are pointed at the final one.
find "$STAGE" -name '*.la' -delete
find "$STAGE/bin" -type f ! -name '*.dll' -delete
rm -rf "$STAGE/share/man" "$STAGE/share/doc" "$STAGE/share/gtk-doc"
grep -rlF "$STAGE" "$STAGE/lib/pkgconfig" | while read -r pc; do
  sed -i "s|$STAGE|$PREFIX|g" "$pc"
done
printf '%s\n' "$key_text" > "$STAGE/VERSIONS"
touch "$STAGE/.complete"
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
log "done: $PREFIX"
echo "$PREFIX"
