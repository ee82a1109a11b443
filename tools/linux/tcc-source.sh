#!/usr/bin/env bash
# Makes the tarball of the exact source of the installed libtcc-dev (Debian's
# source package "tcc" of the same version, with Debian's patches applied)
# and the notes on how Debian's archive became the game's libtcc.so.0:
#   tools/linux/tcc-source.sh <out folder>
# writes <out folder>/tcc-<version>-source.tar.gz and BUILDING.libtcc.txt.
# Same version, same bytes. Needs a deb-src entry (tools/build-windows.sh
# adds one) and dpkg-dev.
set -euo pipefail
out=$(realpath -m "$1")
version=$(dpkg-query -W -f='${Version}' libtcc-dev)
name=tcc-$version
tarball=$out/$name-source.tar.gz
mkdir -p "$out"
if [ ! -f "$tarball" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  ( cd "$work" && apt-get source --download-only "tcc=$version" >/dev/null 2>&1 ) ||
    { echo "cannot fetch the source package tcc=$version (is there a deb-src entry?)" >&2; exit 1; }
  dpkg-source --no-check -x "$work"/tcc_*.dsc "$work/$name" >/dev/null
  stamp=$(cd "$work/$name" && dpkg-parsechangelog -STimestamp)
  tar --sort=name --mtime=@"$stamp" --owner=0 --group=0 --numeric-owner --format=gnu \
      -C "$work" -cf - "$name" | gzip -9n >"$tarball.tmp"
  mv "$tarball.tmp" "$tarball"
fi
cat >"$out/BUILDING.libtcc.txt" <<NOTE
libtcc.so.0 - how it was made
=============================

/usr/lib/quillmarch/libtcc.so.0 is the Tiny C Compiler library, version
$version, unchanged: the objects of Debian's libtcc-dev package of that
version (its libtcc.a, built by Debian from the source package "tcc" with
Debian's patches applied, as in $name-source.tar.gz), linked into a shared
library. It is licensed under the GNU Lesser General Public License 2.1
(COPYING.libtcc.txt).

The game uses it only through its public interface (libtcc.h): you may
build your own libtcc.so.0, changed or not, and put it in its place.

Made with:

    gcc -shared -o libtcc.so.0 -Wl,-soname,libtcc.so.0 \\
        -Wl,--whole-archive /usr/lib/x86_64-linux-gnu/libtcc.a -Wl,--no-whole-archive \\
        -Wl,--version-script=libtcc.map -ldl -lm

where libtcc.map makes only the tcc_ functions visible:

    { global: tcc_*; local: *; };

From the source instead: in the unpacked folder, "./configure && make libtcc.a",
then the same command with that libtcc.a.
NOTE
