#!/usr/bin/env bash
# Host instructions per turn of the recompiler benchmark's loop, counted by
# callgrind (steady on a busy machine, where wall-clock time is not).
#   tools/callgrind-turn.sh [build-dir]     (default: build)
# Runs bench/recomp_turns recompiled and interpreted, each at two loop sizes,
# and prints the instructions of one inner turn (the difference of the two
# sizes over the difference of their turns, so that start-up and compile
# cancel out) and the ratio of the two.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
prog=$build/recomp_turns
[ -x "$prog" ] || { echo "no $prog: build with QMCH_BUILD_BENCH on" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed (tools/packages.txt)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Instructions executed inside loop_turns for one run.
count() { # mode outer
  local out=$tmp/cg.$1.$2
  valgrind --tool=callgrind --toggle-collect=loop_turns --callgrind-out-file="$out" \
    "$prog" $([ "$1" = interpreted ] && echo --interpret) "$2" >/dev/null 2>&1
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

small=4 large=12
declare -A per
for mode in recompiled interpreted; do
  a=$(count $mode $small)
  b=$(count $mode $large)
  per[$mode]=$(awk -v a="$a" -v b="$b" -v t=$(( (large - small) * 1000 )) 'BEGIN { printf "%.1f", (b - a) / t }')
  printf '%-12s %8s host instructions per turn\n' "$mode" "${per[$mode]}"
done
awk -v r="${per[recompiled]}" -v i="${per[interpreted]}" \
  'BEGIN { printf "ratio        %8.2f (interpreted / recompiled; goal 4 or more)\n", i / r }'
