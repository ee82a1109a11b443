#!/usr/bin/env bash
# The regression recordings of tests/headless/recordings/ replayed by the
# runner: each must end as it was recorded, with the final state hash listed
# in expected.txt. When the demo set or the emulation changed what a game does
# on purpose, tools/refresh-recordings.sh makes them again.
#   recordings_test.sh <qmch-headless> <demo set zip> <moved demo set zip>
set -u
runner=$1 demo=$2 moved=$3
dir=$(cd "$(dirname "$0")/recordings" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/out.txt" ] && sed 's/^/  runner: /' "$work/out.txt" >&2; exit 1; }

"$runner" --setup "$demo" --assets "$work/demo" --frames 1 >"$work/out.txt" 2>&1 || fail "cannot import $demo"
"$runner" --setup "$moved" --accept-unknown-set --assets "$work/moved" --frames 1 >"$work/out.txt" 2>&1 ||
  fail "cannot import $moved"
hint="(if the demo set or the emulation changed on purpose: tools/refresh-recordings.sh)"
count=0
while read -r name expected; do
  case $name in '#'* | '') continue ;; esac
  assets=$work/demo
  [ "$name" = moved_set ] && assets=$work/moved
  "$runner" --assets "$assets" --play "$dir/$name.qrec" >"$work/out.txt" 2>&1 ||
    fail "$name.qrec did not replay as recorded $hint"
  got=$(sed -n 's/^replay: .* state hash \([0-9a-f]*\), as recorded.*/\1/p' "$work/out.txt")
  [ "$got" = "$expected" ] || fail "$name.qrec ended with state hash '$got', expected $expected $hint"
  echo "$name: $(grep '^replay: ' "$work/out.txt")"
  count=$((count + 1))
done <"$dir/expected.txt"
[ "$count" -ge 3 ] || fail "only $count recordings listed in expected.txt"

# A file damaged on disk is refused with a reason and exit code 1, and so is
# a recording of another set.
head -c 100 "$dir/attract_and_start.qrec" >"$work/cut.qrec"
"$runner" --assets "$work/demo" --play "$work/cut.qrec" >"$work/out.txt" 2>&1 && fail "a cut recording was played"
grep -q "cut.qrec is cut short" "$work/out.txt" || fail "no reason for the cut recording"
"$runner" --assets "$work/demo" --play "$dir/moved_set.qrec" >"$work/out.txt" 2>&1 &&
  fail "a recording of the moved set was played on the demo set"
grep -q "was made with another ROM set (maincpu.bin differs" "$work/out.txt" || fail "no reason for the foreign recording"
echo "recordings test passed"
