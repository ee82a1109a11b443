#!/usr/bin/env bash
# Run-ahead through the headless runner: with --run-ahead N each step shows
# the picture of the frame N ahead, so the hashes of a replayed game equal
# those of a plain run shifted by N frames, and the sound, which only the
# real frames play, equals the plain run's byte for byte.
#   run_ahead_test.sh <qmch-headless> <demo qmch.zip> <game script>
set -uo pipefail
runner=$1 zip=$2 script=$3
frames=1500
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
assets=$work/assets/qmch
"$runner" --assets "$assets" --setup "$zip" --frames 1 >/dev/null 2>&1 || { echo "FAIL: import"; exit 1; }

for mode in recompiled interpreted; do
  flags=()
  [ "$mode" = interpreted ] && flags=(--interpret)
  "$runner" --assets "$assets" "${flags[@]}" --input "$script" --frames "$frames" --hashes "$work/plain.txt" \
    --wav "$work/plain.wav" >/dev/null 2>&1 || { fail "$mode: the plain run"; continue; }
  for ahead in 1 2 3; do
    [ "$mode" = interpreted ] && [ "$ahead" != 2 ] && continue
    "$runner" --assets "$assets" "${flags[@]}" --input "$script" --frames "$frames" --run-ahead "$ahead" \
      --hashes "$work/ahead.txt" --wav "$work/ahead.wav" >"$work/out.txt" 2>&1 ||
      { fail "$mode, $ahead ahead: the run failed"; cat "$work/out.txt"; continue; }
    [ "$(wc -l <"$work/ahead.txt")" = "$frames" ] || fail "$mode, $ahead ahead: not one hash a frame"
    if ! diff <(awk -v n="$ahead" 'NR > n { print NR - n, $2 }' "$work/plain.txt") \
      <(awk -v last=$((frames - ahead)) '$1 <= last { print $1, $2 }' "$work/ahead.txt") >"$work/diff.txt"; then
      fail "$mode, $ahead ahead: the pictures are not the plain run's $ahead frames on; first differences:"
      head -4 "$work/diff.txt"
    fi
    cmp -s "$work/plain.wav" "$work/ahead.wav" || fail "$mode, $ahead ahead: the sound differs from the plain run's"
    # Not a copy of the plain run: the shown pictures do change over the game.
    [ "$(awk '{ print $2 }' "$work/ahead.txt" | sort -u | wc -l)" -gt 100 ] || fail "$mode, $ahead ahead: few pictures"
    echo "ok: $mode, $ahead ahead"
  done
done
"$runner" --assets "$assets" --frames 2 --run-ahead 9 >/dev/null 2>&1 && fail "--run-ahead 9 accepted"
exit $((failures > 0))
