#!/usr/bin/env bash
# Cross-builds the 64-bit Windows package on Debian and packs it.
#   tools/build-windows.sh [build-folder]      (default: build-win)
#
# 1. Installs mingw-w64, Wine and the tools from Debian's archive, and adds a
#    source-package entry for the same archive when apt has none.
# 2. Builds SDL2 (as SDL2.dll), libtcc (Windows x86_64 code generator) and
#    GoogleTest for the target from Debian's source packages; the results are
#    kept in <build-folder>/deps and reused by later runs.
# 3. Cross-builds the game, the headless runner and the tests with
#    tools/windows/toolchain.cmake in <build-folder>/qmch.
# 4. Packs dist/quillmarch-win64.zip: qmch.exe, SDL2.dll, the licence texts of
#    SDL2 and libtcc and the players' README. Same inputs, same zip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build-win}")
deps=$out/deps
export QMCH_WIN_DEPS=$deps
jobs=$(nproc 2>/dev/null || echo 2)
export DEBIAN_FRONTEND=noninteractive

step() { echo "== windows: $*"; }
quiet() { # runs a command, shows its output only when it fails
  local log; log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then cat "$log" >&2; rm -f "$log"; echo "failed: $*" >&2; return 1; fi
  rm -f "$log"
}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# --- 1. packages -------------------------------------------------------------
packages=(mingw-w64 wine64 wine dpkg-dev googletest libstb-dev cmake ninja-build zip unzip
          python3 nasm z80asm as31 xvfb xauth xdotool x11-utils imagemagick)
missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${missing[*]}"
  quiet "${sudo[@]}" apt-get update -q
  quiet "${sudo[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
fi

# SDL2 and tcc come as Debian source packages: make sure apt knows where
# they are, with the same archive, suite and key as the binary entry.
have_src() {
  grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}
fetch_sources() { # package...
  local dir=$deps/src
  mkdir -p "$dir"
  ( cd "$dir" && apt-get source --download-only "$@" )
}
if [ ! -f "$deps/sdl2/.done" ] || [ ! -f "$deps/tcc/.done" ]; then
  if ! have_src; then
    list=/etc/apt/sources.list.d/debian.sources
    [ -f "$list" ] || { echo "no $list to copy the archive from" >&2; exit 1; }
    step "adding a deb-src entry to apt's sources"
    # Every stanza of the binary entry, once more as a source entry.
    sed -e 's/^Types:.*/Types: deb-src/' "$list" | "${sudo[@]}" tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    quiet "${sudo[@]}" apt-get update -q
  fi
fi

# --- 2. SDL2, libtcc and GoogleTest for the target ---------------------------
toolchain=$root/tools/windows/toolchain.cmake
cross=x86_64-w64-mingw32
# Reproducible binaries: no link time stamps, no build paths.
repro_flags="-ffile-prefix-map=$out=. -ffile-prefix-map=$root=."
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}

unpack() { # source-package-name -> prints the unpacked folder
  local pkg=$1 dsc
  dsc=$(ls "$deps"/src/"${pkg}"_*.dsc 2>/dev/null | head -n1 || true)
  if [ -z "$dsc" ]; then
    quiet fetch_sources "$pkg"
    dsc=$(ls "$deps"/src/"${pkg}"_*.dsc | head -n1)
  fi
  local dir=$deps/src/$pkg
  if [ ! -d "$dir" ]; then
    quiet dpkg-source --no-check -x "$dsc" "$dir.tmp"
    mv "$dir.tmp" "$dir"
  fi
  echo "$dir"
}

if [ ! -f "$deps/tcc/.done" ]; then
  step "building libtcc for $cross"
  src=$(unpack tcc)
  rm -rf "$deps/tcc-build" "$deps/tcc"
  cp -a "$src" "$deps/tcc-build"
  # This tcc has no --targetos: the mingw configuration selects the PE
  # (Windows) x86_64 code generator, whose calls follow the Win64 convention.
  ( cd "$deps/tcc-build" &&
    quiet ./configure --cross-prefix=$cross- --config-mingw32 --enable-static --cpu=x86_64 \
          --extra-cflags="-O2 $repro_flags" &&
    quiet make -j"$jobs" libtcc.a )
  mkdir -p "$deps/tcc/include" "$deps/tcc/lib" "$deps/tcc/share"
  cp "$deps/tcc-build/libtcc.h" "$deps/tcc/include/"
  cp "$deps/tcc-build/libtcc.a" "$deps/tcc/lib/"
  cp "$deps/tcc-build/COPYING" "$deps/tcc/share/COPYING.libtcc.txt"
  rm -rf "$deps/tcc-build"
  touch "$deps/tcc/.done"
fi

if [ ! -f "$deps/sdl2/.done" ]; then
  step "building SDL2 for $cross (a few minutes)"
  src=$(unpack libsdl2)
  rm -rf "$deps/sdl2-build" "$deps/sdl2"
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
  rm -rf "$deps/sdl2-build"
  touch "$deps/sdl2/.done"
fi

if [ ! -f "$deps/gtest/.done" ]; then
  step "building GoogleTest for $cross"
  rm -rf "$deps/gtest-build" "$deps/gtest"
  quiet cmake -S /usr/src/googletest -B "$deps/gtest-build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps/gtest" -DBUILD_GMOCK=OFF
  quiet cmake --build "$deps/gtest-build" -j"$jobs"
  quiet cmake --install "$deps/gtest-build"
  rm -rf "$deps/gtest-build"
  touch "$deps/gtest/.done"
fi

# The recompiler's tests assemble their V30 programs with nasm: under Wine
# they need a Windows nasm.
if [ ! -f "$deps/nasm/.done" ]; then
  step "building nasm for $cross"
  src=$(unpack nasm)
  rm -rf "$deps/nasm-build" "$deps/nasm"
  cp -a "$src" "$deps/nasm-build"
  ( cd "$deps/nasm-build" &&
    quiet ./configure --host=$cross CC=$cross-gcc-posix LDFLAGS=-static &&
    quiet make -j"$jobs" nasm.exe )
  mkdir -p "$deps/nasm/bin"
  cp "$deps/nasm-build/nasm.exe" "$deps/nasm/bin/"
  rm -rf "$deps/nasm-build"
  touch "$deps/nasm/.done"
fi

# The headless runner writes PNG frames with stb's header-only writer, which
# serves the target as it is.
if [ ! -f "$deps/stb/include/stb/stb_image_write.h" ]; then
  mkdir -p "$deps/stb/include/stb"
  cp /usr/include/stb/stb_image_write.h "$deps/stb/include/stb/"
fi

[ "${QMCH_WIN_DEPS_ONLY:-}" = 1 ] && exit 0

# --- 3. the game, the headless runner and the tests --------------------------
# The build lists the tests by running each test program under Wine: the
# Wine prefix is made first, so that no listing waits for it.
export QMCH_WINEPREFIX=$out/wine
step "starting Wine"
quiet "$root/tools/windows/wine-run.sh" cmd /c exit
build=$out/qmch
step "cross-building the game and the tests"
if [ ! -f "$build/build.ninja" ]; then
  CFLAGS="$repro_flags" CXXFLAGS="$repro_flags" quiet cmake -S "$root" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DQMCH_BUILD_BENCH=OFF -DQMCH_WIN_DEPS="$deps"
fi
quiet cmake --build "$build" -j"$jobs"

# --- 4. the package ----------------------------------------------------------
step "packing dist/quillmarch-win64.zip"
stage=$out/package
rm -rf "$stage"
mkdir -p "$stage/quillmarch" "$root/dist"
cp "$build/qmch.exe" "$stage/quillmarch/qmch.exe"
$cross-strip --strip-unneeded "$stage/quillmarch/qmch.exe"
cp "$deps/sdl2/bin/SDL2.dll" "$stage/quillmarch/"
cp "$deps/sdl2/share/LICENSE.SDL2.txt" "$deps/tcc/share/COPYING.libtcc.txt" "$stage/quillmarch/"
sed 's/$/\r/' "$root/tools/windows/README.txt" >"$stage/quillmarch/README.txt"
# Fixed time stamps, a fixed order and no extra fields: the same files give
# the same zip.
find "$stage" -exec touch -h -d @"$SOURCE_DATE_EPOCH" {} +
zip_out=$root/dist/quillmarch-win64.zip
rm -f "$zip_out"
( cd "$stage" && find quillmarch -type f | LC_ALL=C sort | TZ=UTC zip -q -X -9 "$zip_out" -@ )
echo "== windows: $(du -k "$zip_out" | cut -f1) KB in $zip_out"
