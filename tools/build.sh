#!/usr/bin/env bash
# Configures (once) and builds one build tree.
#   tools/build.sh <build-dir> [extra CMake options...]
#   QMCH_BUILD_TARGETS="qmch demo_set" tools/build.sh build    (only those)
# Compiles go through ccache when it is installed; paths are made relative to
# the checkout so two clones of the same sources share the cache.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$dir/build.ninja" ]; then
  log=$(mktemp)
  if ! cmake -S "$root" -B "$dir" -G Ninja -Wno-dev "${launcher[@]}" "$@" >"$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"; exit 1
  fi
  rm -f "$log"
fi
# QMCH_BUILD_TARGETS (names separated by blanks) builds only those targets;
# QMCH_BUILD_PROGRESS=1 shows ninja's "[done/total]" line for every step.
targets=()
for t in ${QMCH_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
if [ "${QMCH_BUILD_PROGRESS:-}" = 1 ]; then
  NINJA_STATUS="[%f/%t] " cmake --build "$dir" "${targets[@]}"
else
  cmake --build "$dir" "${targets[@]}" -- --quiet | { grep -v "^ninja: no work to do.$" || true; }
fi
