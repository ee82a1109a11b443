#!/usr/bin/env bash
# Builds the Debian package dist/quillmarch_<version>_amd64.deb with CPack.
#   tools/build-deb.sh [build-folder]        (default: build-deb)
#
# A Release build of the game alone (no tests, no benchmarks) in its own
# folder, linked with a libtcc.so.0 built from libtcc's exact source
# (tools/linux/libtcc.sh), packed by CPack (tools/package.cmake).
# Reproducible: no build paths in the binaries (-ffile-prefix-map), one
# time stamp for every file (SOURCE_DATE_EPOCH, by default the last commit's
# time); the same sources give the same package, byte for byte.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build-deb}")
"$root/tools/install-packages.sh"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
quiet() {
  local log; log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then cat "$log" >&2; rm -f "$log"; echo "failed: $*" >&2; return 1; fi
  rm -f "$log"
}

echo "== deb: libtcc.so.0 from its exact source"
"$root/tools/linux/libtcc.sh" "$out/libtcc"

echo "== deb: building in $out"
flags="-ffile-prefix-map=$root=. -ffile-prefix-map=$out=."
# Debian's hardening: checked buffer functions, stack protection, and the
# dynamic linker's tables read-only once the program is loaded (BIND_NOW).
flags="$flags -D_FORTIFY_SOURCE=2 -fstack-protector-strong"
link="-Wl,-z,relro -Wl,-z,now"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$out/build.ninja" ]; then
  quiet cmake -S "$root" -B "$out" -G Ninja -Wno-dev "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DQMCH_BUILD_TESTS=OFF -DQMCH_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$link" \
    -DQMCH_TCC_SHARED="$out/libtcc/libtcc.so.0"
fi
quiet cmake --build "$out"

echo "== deb: packing"
mkdir -p "$root/dist"
rm -f "$out"/quillmarch_*_amd64.deb
( cd "$out" && quiet cpack -G DEB )
name=$(cd "$out" && ls quillmarch_*_amd64.deb | head -n 1)
cp "$out/$name" "$root/dist/$name.tmp"
mv "$root/dist/$name.tmp" "$root/dist/$name"
deb=$root/dist/$name
echo "== deb: $(du -k "$deb" | cut -f1) KB in $deb"
if command -v lintian >/dev/null; then
  echo "== deb: lintian"
  lintian --pedantic --tag-display-limit 0 "$deb" || true
fi
