#!/usr/bin/env bash
# Rewrites the regression recordings of tests/headless/recordings/ from their
# input scripts with the headless runner, and their expected final state
# hashes (expected.txt). Run it whenever the demo set or the emulation
# changes what a game does (the replay test then says so), and commit the
# recordings with the change.
#   tools/refresh-recordings.sh [build folder]
# Recordings made here:
#   attract_and_start  from power-on, 400 frames, the built-in code map
#   long_game          from a state saved at frame 50 (an embedded start),
#                      to frame 1100
#   moved_set          the moved demo set (build/demo/moved/qmch.zip) on a
#                      derived code map with the entries a first run learnt
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runner=$build/qmch-headless
dir=$root/tests/headless/recordings
[ -x "$runner" ] || { echo "no runner at $runner: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() { "$runner" "$@" >"$work/out.txt" 2>&1 || { cat "$work/out.txt" >&2; exit 1; }; }

run --setup "$build/demo/qmch.zip" --assets "$work/demo" --frames 400 \
  --input "$dir/attract_and_start.txt" --record "$dir/attract_and_start.qrec"

run --assets "$work/demo" --frames 50 --input "$dir/long_game.txt" --save-state "50:$work/at50.state"
run --assets "$work/demo" --load-state "$work/at50.state" --frames 1100 \
  --input "$dir/long_game.txt" --record "$dir/long_game.qrec"

run --setup "$build/demo/moved/qmch.zip" --accept-unknown-set --assets "$work/moved" --frames 600 \
  --input "$dir/moved_set.txt"
grep -q '^[0-9A-F]\{4\}:[0-9A-F]\{4\}$' "$work/moved/learnt.txt" ||
  { echo "the moved set's first run learnt no entries" >&2; exit 1; }
run --assets "$work/moved" --frames 500 --input "$dir/moved_set.txt" --record "$dir/moved_set.qrec"
grep -q 'learnt entries)' "$work/out.txt" || { echo "the moved set did not run on a derived map" >&2; exit 1; }

# The expected hashes: each recording replayed once more, as the test does.
: >"$work/expected.txt"
for name in attract_and_start long_game moved_set; do
  assets=$work/demo
  [ "$name" = moved_set ] && assets=$work/moved
  run --assets "$assets" --play "$dir/$name.qrec"
  hash=$(sed -n 's/^replay: .* state hash \([0-9a-f]*\), as recorded.*/\1/p' "$work/out.txt")
  [ -n "$hash" ] || { cat "$work/out.txt" >&2; echo "$name did not replay as recorded" >&2; exit 1; }
  echo "$name $hash" >>"$work/expected.txt"
done
{
  echo "# Final state hash of each recording replayed; written by tools/refresh-recordings.sh."
  cat "$work/expected.txt"
} >"$dir/expected.txt"
cat "$dir/expected.txt"
