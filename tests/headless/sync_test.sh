#!/usr/bin/env bash
# The sync test of rollback through the headless runner: a replayed game of
# 3000 frames in which, after every frame, the runner goes back N frames and
# runs them again unseen; every state run again must be the state the
# straight run had (the runner exits with 1 and names the first difference
# otherwise), and the pictures it showed must be those of a plain run.
#   sync_test.sh <qmch-headless> <demo qmch.zip> <game script> <recompiled|interpreted> <N...>
set -uo pipefail
runner=$1 zip=$2 script=$3 mode=$4; shift 4
frames=${QMCH_SYNC_FRAMES:-3000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=()
[ "$mode" = interpreted ] && flags=(--interpret)
assets=$work/assets/qmch
"$runner" --assets "$assets" --setup "$zip" --frames 1 >/dev/null 2>&1 || { echo "FAIL: import"; exit 1; }
"$runner" --assets "$assets" "${flags[@]}" --input "$script" --frames "$frames" --hashes "$work/plain.txt" \
  >/dev/null 2>&1 || { echo "FAIL: the plain run"; exit 1; }
failures=0
for back in "$@"; do
  if ! "$runner" --assets "$assets" "${flags[@]}" --input "$script" --frames "$frames" --sync-test "$back" \
    --hashes "$work/sync.txt" >"$work/out.txt" 2>&1; then
    echo "FAIL: $mode, $back back:"; cat "$work/out.txt"; failures=$((failures + 1)); continue
  fi
  grep -q "^sync test: .* every state the same" "$work/out.txt" ||
    { echo "FAIL: $mode, $back back: no verdict"; cat "$work/out.txt"; failures=$((failures + 1)); continue; }
  cmp -s "$work/plain.txt" "$work/sync.txt" ||
    { echo "FAIL: $mode, $back back: the pictures differ from the plain run's"; failures=$((failures + 1)); continue; }
  echo "ok: $mode, $frames frames, $back back: $(grep '^sync test' "$work/out.txt")"
done
exit $((failures > 0))
