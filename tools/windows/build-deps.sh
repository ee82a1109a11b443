#!/usr/bin/env bash
# Builds what the Windows build needs for its target and keeps it in a cache
# outside the clone, so that every clone and every CI run on the machine
# reuses it:
#   tools/windows/build-deps.sh            prints the folder that holds them
#
# The folder is ${QMCH_WIN_DEPS_CACHE:-~/.cache/quillmarch/win-deps}/<key>,
# where the key is a hash of everything that decides the result: the
# versions of the Debian source packages (libsdl2, tcc, enet, nasm), of GoogleTest,
# of the cross compiler, binutils and mingw-w64 runtime, the toolchain file
# and this script. A run whose key is already there does nothing; a new key
# builds into <key>.tmp and renames it when complete, so an interrupted build
# never counts. Concurrent runs wait for each other on a lock.
#
# Contents of the folder:
#   sdl2/    SDL2.dll (bin/), headers, import library, LICENSE.SDL2.txt (share/)
#   tcc/     libtcc.dll (bin/), libtcc.h, import library, and in share/ the
#            LGPL text, the exact source it was built from as a tarball and
#            the commands that built it
#   gtest/   GoogleTest, static
#   enet/    ENet, static (network games), headers, LICENSE.ENet.txt (share/)
#   nasm/    nasm.exe (the recompiler's tests assemble with it under Wine)
#   stb/     stb_image_write.h (the headless runner's PNG writer)
#   notices/ licence texts of the mingw-w64 runtime and winpthreads, which
#            are linked statically into every program
#   key.txt  what the key was made from
#
# Needs the packages and the deb-src entry that tools/build-windows.sh sets up.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cross=x86_64-w64-mingw32
toolchain=$here/toolchain.cmake
cache=${QMCH_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmarch/win-deps}
jobs=$(nproc 2>/dev/null || echo 2)

quiet() { # runs a command, shows its output only when it fails
  local log; log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then cat "$log" >&2; rm -f "$log"; echo "failed: $*" >&2; return 1; fi
  rm -f "$log"
}
step() { echo "== windows deps: $*" >&2; }
src_version() { # the version apt-get source would fetch
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -n 1
}
pkg_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }

key_text() {
  echo "libsdl2 $(src_version libsdl2)"
  echo "tcc $(src_version tcc)"
  echo "enet $(src_version enet)"
  echo "nasm $(src_version nasm)"
  echo "googletest $(pkg_version googletest)"
  echo "gcc $(pkg_version gcc-mingw-w64-x86-64-posix) $($cross-gcc-posix -dumpfullversion)"
  echo "g++ $(pkg_version g++-mingw-w64-x86-64-posix)"
  echo "binutils $(pkg_version binutils-mingw-w64-x86-64)"
  echo "runtime $(pkg_version mingw-w64-x86-64-dev)"
  echo "stb $(pkg_version libstb-dev)"
  echo "toolchain $(sha256sum <"$toolchain" | cut -c1-64)"
  echo "recipe $(sha256sum <"$0" | cut -c1-64)"
}
keys=$(key_text)
if grep -q '^[a-z+]* $' <<<"$keys"; then
  echo "cannot tell the version of: $(grep '^[a-z+]* $' <<<"$keys" | tr '\n' ' ')(no deb-src entry?)" >&2
  exit 1
fi
key=$(sha256sum <<<"$keys" | cut -c1-16)
final=$cache/$key
if [ -f "$final/key.txt" ]; then echo "$final"; exit 0; fi

mkdir -p "$cache"
exec 8>"$cache/.lock"
flock 8
if [ -f "$final/key.txt" ]; then echo "$final"; exit 0; fi
deps=$final.tmp
rm -rf "$deps"
mkdir -p "$deps/src"
step "building into $final (key $key)"

# No build paths and no time stamps in what is built here.
repro_flags="-ffile-prefix-map=$deps=."

unpack() { # source package -> prints the unpacked folder
  local pkg=$1 dsc
  ( cd "$deps/src" && quiet apt-get source --download-only "$pkg" )
  dsc=$(ls "$deps"/src/"${pkg}"_*.dsc | head -n1)
  quiet dpkg-source --no-check -x "$dsc" "$deps/src/$pkg"
  echo "$deps/src/$pkg"
}

# --- libtcc, as a DLL --------------------------------------------------------
# libtcc is LGPL-2.1: as a DLL beside the program a player can replace it
# with one built from changed sources. The folder it was built from (Debian's
# source package with its patches applied) goes along as a tarball.
step "libtcc.dll"
src=$(unpack tcc)
version=$(src_version tcc)
stamp=$(cd "$src" && dpkg-parsechangelog -STimestamp)
name=tcc-$version
mkdir -p "$deps/tcc/bin" "$deps/tcc/include" "$deps/tcc/lib" "$deps/tcc/share"
cp -a "$src" "$deps/src/$name"
tar --sort=name --mtime=@"$stamp" --owner=0 --group=0 --numeric-owner --format=gnu \
    -C "$deps/src" -cf - "$name" | gzip -9n >"$deps/tcc/share/$name-source.tar.gz"
# This tcc has no --targetos: the mingw configuration selects the PE
# (Windows) x86_64 code generator, whose calls follow the Win64 convention.
tcc_configure="./configure --cross-prefix=$cross- --config-mingw32 --cpu=x86_64"
tcc_compile="$cross-gcc-posix -O2 -shared -DLIBTCC_AS_DLL -DTCC_TARGET_PE -DTCC_TARGET_X86_64 libtcc.c -o libtcc.dll -Wl,--out-implib,libtcc.dll.a -Wl,--no-insert-timestamp -static-libgcc -s"
( cd "$src" && quiet $tcc_configure && quiet $tcc_compile $repro_flags -ffile-prefix-map="$src"=. )
cp "$src/libtcc.dll" "$deps/tcc/bin/"
cp "$src/libtcc.dll.a" "$deps/tcc/lib/"
cp "$src/libtcc.h" "$deps/tcc/include/"
cp "$src/COPYING" "$deps/tcc/share/COPYING.libtcc.txt"
cat >"$deps/tcc/share/BUILDING.libtcc.txt" <<EOF
libtcc.dll - how it was built
=============================

libtcc.dll is the Tiny C Compiler library, version $version, unchanged:
the Debian source package "tcc" of that version with Debian's patches
applied, as in $name-source.tar.gz. It is licensed under the GNU Lesser
General Public License 2.1 (COPYING.libtcc.txt).

The game uses it only through its public interface (libtcc.h), as a DLL:
you may build your own libtcc.dll, changed or not, and put it in place of
this one beside qmch.exe.

Built on Debian 12 with the mingw-w64 cross compiler (posix thread model,
$($cross-gcc-posix -dumpfullversion)), inside the unpacked source folder:

    $tcc_configure
    $tcc_compile
EOF
rm -rf "$src" "$deps/src/$name"

# --- SDL2, as a DLL ----------------------------------------------------------
step "SDL2.dll (a few minutes)"
src=$(unpack libsdl2)
quiet cmake -S "$src" -B "$deps/sdl2-build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="$repro_flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="-Wl,--no-insert-timestamp -s" \
  -DCMAKE_INSTALL_PREFIX="$deps/sdl2" \
  -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF
quiet cmake --build "$deps/sdl2-build" -j"$jobs"
quiet cmake --install "$deps/sdl2-build"
mkdir -p "$deps/sdl2/share"
cp "$src/LICENSE.txt" "$deps/sdl2/share/LICENSE.SDL2.txt"
rm -rf "$deps/sdl2-build" "$src"

# --- ENet, static -------------------------------------------------------------
# The transport of network games (MIT licence), linked into qmch.exe and the
# headless runner: its eight C files with Windows sockets.
step "ENet"
src=$(unpack enet)
mkdir -p "$deps/enet/include" "$deps/enet/lib" "$deps/enet/share"
( cd "$src" &&
  for f in callbacks compress host list packet peer protocol win32; do
    quiet $cross-gcc-posix -O2 -Iinclude $repro_flags -ffile-prefix-map="$src"=. -c $f.c -o $f.o
  done &&
  quiet $cross-ar rcsD libenet.a callbacks.o compress.o host.o list.o packet.o peer.o protocol.o win32.o )
cp "$src/libenet.a" "$deps/enet/lib/"
cp -r "$src/include/enet" "$deps/enet/include/"
cp "$src/LICENSE" "$deps/enet/share/LICENSE.ENet.txt"
rm -rf "$src"

# --- GoogleTest --------------------------------------------------------------
step "GoogleTest"
quiet cmake -S /usr/src/googletest -B "$deps/gtest-build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$deps/gtest" -DBUILD_GMOCK=OFF
quiet cmake --build "$deps/gtest-build" -j"$jobs"
quiet cmake --install "$deps/gtest-build"
rm -rf "$deps/gtest-build"

# --- nasm, for the tests -----------------------------------------------------
step "nasm.exe"
src=$(unpack nasm)
( cd "$src" &&
  quiet ./configure --host=$cross CC=$cross-gcc-posix LDFLAGS=-static &&
  quiet make -j"$jobs" nasm.exe )
mkdir -p "$deps/nasm/bin"
cp "$src/nasm.exe" "$deps/nasm/bin/"
rm -rf "$src"

# --- stb's PNG writer, header only --------------------------------------------
mkdir -p "$deps/stb/include/stb"
cp /usr/include/stb/stb_image_write.h "$deps/stb/include/stb/"

# --- notices of what every program links statically --------------------------
# The mingw-w64 runtime (start-up code, winpthreads) as Debian describes its
# licences; libgcc and libstdc++ fall under the GCC Runtime Library
# Exception, which asks for no notice, but its text goes along all the same.
mkdir -p "$deps/notices"
cp /usr/share/doc/mingw-w64-common/copyright "$deps/notices/COPYING.MinGW-w64-runtime.txt"
gcc_doc=/usr/share/doc/gcc-mingw-w64-base/copyright
[ -f "$gcc_doc" ] || gcc_doc=$(ls /usr/share/doc/gcc-mingw-w64*/copyright | head -n 1)
cp "$gcc_doc" "$deps/notices/COPYING.GCC-runtime.txt"

rm -rf "$deps/src"
# Text files that name where they were installed (pkg-config files) are
# told the final folder.
grep -rlI --null -F "$deps" "$deps" | xargs -0 -r sed -i "s|$deps|$final|g"
echo "$keys" >"$deps/key.txt"
mv "$deps" "$final"
echo "$final"
