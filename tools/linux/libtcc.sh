#!/usr/bin/env bash
# Builds libtcc.so.0 for the Debian package from the exact source of the
# installed libtcc-dev (Debian's source package "tcc" of the same version,
# with Debian's patches applied), and keeps that source as a tarball with
# notes on how the library was built:
#   tools/linux/libtcc.sh <out folder>
# writes <out folder>/libtcc.so.0, tcc-<version>-source.tar.gz and
# BUILDING.libtcc.txt. Same version, same bytes; a folder that holds them
# already is left as it is. Needs a deb-src entry (tools/build-windows.sh
# adds one) and dpkg-dev.
set -euo pipefail
out=$(realpath -m "$1")
version=$(dpkg-query -W -f='${Version}' libtcc-dev)
name=tcc-$version
if [ -f "$out/libtcc.so.0" ] && [ -f "$out/$name-source.tar.gz" ] && [ -f "$out/BUILDING.libtcc.txt" ]; then
  exit 0
fi
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
( cd "$work" && apt-get source --download-only "tcc=$version" >"$work/log" 2>&1 ) ||
  { cat "$work/log" >&2; echo "cannot fetch the source package tcc=$version (is there a deb-src entry?)" >&2; exit 1; }
dpkg-source --no-check -x "$work"/tcc_*.dsc "$work/$name" >/dev/null
stamp=$(cd "$work/$name" && dpkg-parsechangelog -STimestamp)
tar --sort=name --mtime=@"$stamp" --owner=0 --group=0 --numeric-owner --format=gnu \
    -C "$work" -cf - "$name" | gzip -9n >"$out/$name-source.tar.gz"

# The library: the whole compiler in one translation unit (libtcc.c takes in
# the rest), position-independent, only the tcc_ interface visible.
configure="./configure --prefix=/usr"
compile="gcc -O2 -fPIC -D_FORTIFY_SOURCE=2 -fstack-protector-strong -shared -Wl,-z,relro -Wl,-z,now -Wl,-soname,libtcc.so.0 -Wl,--version-script=libtcc.map -o libtcc.so.0 libtcc.c -ldl -lm -lpthread"
multiarch=$(gcc -print-multiarch)
cp "$(dirname "$0")/libtcc.map" "$work/$name/"
cp -a "$work/$name" "$work/build"
( cd "$work/build" && $configure >"$work/log" 2>&1 &&
  $compile -ffile-prefix-map="$work/build"=. >>"$work/log" 2>&1 ) ||
  { cat "$work/log" >&2; echo "building libtcc.so.0 failed" >&2; exit 1; }
strip --strip-unneeded "$work/build/libtcc.so.0"
cp "$work/build/libtcc.so.0" "$out/libtcc.so.0"

cat >"$out/BUILDING.libtcc.txt" <<NOTE
libtcc.so.0 - how it was built
==============================

/usr/lib/$multiarch/quillmarch/libtcc.so.0 is the Tiny C Compiler library, version
$version, unchanged: the Debian source package "tcc" of that version with
Debian's patches applied, as in $name-source.tar.gz. It is licensed under
the GNU Lesser General Public License 2.1 (COPYING.libtcc.txt).

The game uses it only through its public interface (libtcc.h): you may
build your own libtcc.so.0, changed or not, and put it in its place.

Built on Debian 12 with gcc, inside the unpacked source folder, where
libtcc.map holds "{ global: tcc_*; local: *; };":

    $configure
    $compile
    strip --strip-unneeded libtcc.so.0
NOTE
