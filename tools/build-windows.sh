#!/usr/bin/env bash
# Cross-builds the 64-bit Windows package on Debian and packs it.
#   tools/build-windows.sh [build-folder]      (default: build-win)
#
# 1. Installs mingw-w64, Wine and the tools from Debian's archive, and adds a
#    source-package entry for the same archive when apt has none.
# 2. Builds SDL2 (as SDL2.dll), libtcc (as libtcc.dll, Windows x86_64 code
#    generator), GoogleTest and nasm for the target from Debian's source
#    packages (tools/windows/build-deps.sh); they are kept in a cache outside
#    the clone, ~/.cache/quillmarch/win-deps/<key>, and rebuilt only when a
#    version, the cross compiler or the toolchain file changes.
# 3. Cross-builds the game, the headless runner and the tests with
#    tools/windows/toolchain.cmake in <build-folder>/qmch; the build packs
#    the package (tools/windows/pack.sh).
# 4. Copies it to dist/quillmarch-win64.zip. Same inputs, same zip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build-win}")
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
# apt-get that waits for another package manager holding the lock.
apt_sudo=${sudo[0]:-}
. "$root/tools/apt-lock.sh"

# --- 1. packages -------------------------------------------------------------
packages=(mingw-w64 wine64 wine dpkg-dev googletest libstb-dev cmake ninja-build zip unzip
          python3 nasm z80asm as31 xvfb xauth xdotool x11-utils imagemagick)
missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${missing[*]}"
  quiet apt_update -q
  quiet apt_install -y -q --no-install-recommends "${missing[@]}"
fi

# SDL2, tcc and nasm come as Debian source packages: make sure apt knows
# where they are, with the same archive, suite and key as the binary entry.
have_src() {
  grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! have_src; then
  list=/etc/apt/sources.list.d/debian.sources
  [ -f "$list" ] || { echo "no $list to copy the archive from" >&2; exit 1; }
  step "adding a deb-src entry to apt's sources"
  # Every stanza of the binary entry, once more as a source entry.
  sed -e 's/^Types:.*/Types: deb-src/' "$list" | "${sudo[@]}" tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  quiet apt_update -q
fi

# --- 2. SDL2, libtcc, GoogleTest and nasm for the target ---------------------
# Built once per set of versions into a cache outside the clone.
deps=$("$root/tools/windows/build-deps.sh")
export QMCH_WIN_DEPS=$deps
cross=x86_64-w64-mingw32
toolchain=$root/tools/windows/toolchain.cmake
# Reproducible binaries: no link time stamps, no build paths.
repro_flags="-ffile-prefix-map=$out=. -ffile-prefix-map=$root=."
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}

[ "${QMCH_WIN_DEPS_ONLY:-}" = 1 ] && exit 0

# --- 3. the game, the headless runner and the tests --------------------------
# The Wine prefix is made first, so that no test waits for it.
export QMCH_WINEPREFIX=$out/wine
step "starting Wine"
quiet "$root/tools/windows/wine-run.sh" cmd /c exit
build=$out/qmch
step "cross-building the game and the tests"
# Compiles go through ccache when it is installed, as in tools/build.sh.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Configured every time: a new key of the dependencies gives a new folder.
CFLAGS="$repro_flags" CXXFLAGS="$repro_flags" quiet cmake -S "$root" -B "$build" -G Ninja -Wno-dev "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DQMCH_BUILD_BENCH=OFF -DQMCH_WIN_DEPS="$deps" -DQMCH_WINEPREFIX="$QMCH_WINEPREFIX"
# Packed afresh every time: its time stamp is the last commit's.
rm -f "$build/quillmarch-win64.zip"
quiet cmake --build "$build" -j"$jobs"

# --- 4. the package ----------------------------------------------------------
# The build packs it (tools/windows/pack.sh, target package_zip), so that the
# tests under Wine try the package itself.
mkdir -p "$root/dist"
cp "$build/quillmarch-win64.zip" "$root/dist/quillmarch-win64.zip.tmp"
mv "$root/dist/quillmarch-win64.zip.tmp" "$root/dist/quillmarch-win64.zip"
echo "== windows: $(du -k "$root/dist/quillmarch-win64.zip" | cut -f1) KB in $root/dist/quillmarch-win64.zip"
