#!/usr/bin/env bash
# Saved and loaded states through the headless runner, each run its own
# process: a run that loads the state saved after frame N shows and plays,
# from frame N + 1 on, exactly what the uninterrupted run did; a state of one
# mode plays in the other; a broken state is refused with its reason.
#   headless_state_test.sh <qmch-headless> <demo qmch.zip>
set -uo pipefail
runner=$1 zip=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

assets=$work/assets/qmch
"$runner" --assets "$assets" --setup "$zip" --frames 1 >/dev/null 2>&1 || fail "import failed"
{ echo "10 coin1"; echo 14; echo "20 start1"; echo 24; echo "41 right"
  for f in $(seq 50 16 400); do echo "$f right a"; echo "$((f + 5)) left b"; echo "$((f + 10))"; done
} >"$work/inputs.txt"

# <mode> <save frame> <last frame>: the whole run, then the loaded one.
check_continuation() {
  local mode=$1 at=$2 last=$3 dir=$work/$1-$2 flags=()
  [ "$mode" = interpreted ] && flags=(--interpret)
  mkdir -p "$dir"
  "$runner" --assets "$assets" "${flags[@]}" --input "$work/inputs.txt" --frames "$last" \
    --hashes "$dir/all.txt" --wav "$dir/all.wav" --save-state "$at:$dir/s.state" >/dev/null 2>&1 ||
    { fail "$mode: the whole run failed"; return; }
  [ -s "$dir/s.state" ] || { fail "$mode: no state after frame $at"; return; }
  "$runner" --assets "$assets" "${flags[@]}" --input "$work/inputs.txt" --frames "$last" \
    --hashes "$dir/cont.txt" --wav "$dir/cont.wav" --load-state "$dir/s.state" >"$dir/out.txt" 2>&1 ||
    { fail "$mode: the loaded run failed: $(cat "$dir/out.txt")"; return; }
  [ "$(head -n 1 "$dir/cont.txt" | cut -d' ' -f1)" = $((at + 1)) ] ||
    fail "$mode: the loaded run does not count on from frame $((at + 1))"
  tail -n +$((at + 1)) "$dir/all.txt" | cmp -s - "$dir/cont.txt" ||
    fail "$mode: pictures after frame $at differ from the uninterrupted run's"
  # The loaded run's sound is the tail of the whole run's.
  local n=$(($(stat -c %s "$dir/cont.wav") - 44))
  [ "$n" -gt 0 ] || fail "$mode: the loaded run played nothing"
  cmp -s <(tail -c "$n" "$dir/all.wav") <(tail -c "$n" "$dir/cont.wav") ||
    fail "$mode: the sound after frame $at differs from the uninterrupted run's"
}
check_continuation recompiled 150 260
check_continuation interpreted 120 200

# A state of one mode plays in the other (the sound may differ: the modes
# take interrupts a few instructions apart).
"$runner" --assets "$assets" --interpret --input "$work/inputs.txt" --frames 200 \
  --hashes "$work/cross.txt" --load-state "$work/recompiled-150/s.state" >"$work/cross-out.txt" 2>&1 ||
  fail "a recompiled state does not play interpreted: $(cat "$work/cross-out.txt")"
[ "$(wc -l <"$work/cross.txt")" -eq 50 ] || fail "the interpreted run from the recompiled state ran no 50 frames"

# Refusals: a reason, exit code 1, no output under its final name.
expect_refusal() {
  local name=$1 text=$2; shift 2
  local out rc
  out=$("$runner" --assets "$assets" --hashes "$work/refused.txt" "$@" 2>&1); rc=$?
  [ "$rc" -eq 1 ] || fail "$name: exit code $rc, expected 1 ($out)"
  grep -qF -- "$text" <<<"$out" || fail "$name: error does not say \"$text\": $out"
  [ -e "$work/refused.txt" ] && fail "$name: a refused run left its hash file"
}
good=$work/recompiled-150/s.state
head -c 5000 "$good" >"$work/cut.state"
expect_refusal "cut state" "is cut short" --load-state "$work/cut.state"
cp "$good" "$work/flipped.state"
printf '\xAA' | dd of="$work/flipped.state" bs=1 seek=3000 conv=notrunc status=none
expect_refusal "altered state" "checksum mismatch" --load-state "$work/flipped.state"
expect_refusal "missing state" "does not exist" --load-state "$work/none.state"
expect_refusal "state past the last frame" "would run none" --load-state "$good" --frames 100
expect_refusal "bad save option" "--save-state expects" --save-state "x:$work/s.state"
expect_refusal "unwritable state" "cannot write" --frames 5 --save-state "3:$work/no/such/s.state"

[ "$failures" -eq 0 ] && echo "headless states: all checks passed"
exit $((failures > 0))
