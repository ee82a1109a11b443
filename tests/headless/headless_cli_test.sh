#!/usr/bin/env bash
# The headless runner's command line: options, outputs and refusals.
#   headless_cli_test.sh <qmch-headless> <demo qmch.zip>
set -uo pipefail
runner=$1 zip=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_refusal <name> <text the error must hold> <runner arguments...>
expect_refusal() {
  local name=$1 text=$2; shift 2
  local out rc
  out=$("$runner" "$@" 2>&1); rc=$?
  [ "$rc" -eq 1 ] || fail "$name: exit code $rc, expected 1 ($out)"
  grep -qF -- "$text" <<<"$out" || fail "$name: error does not say \"$text\": $out"
}

# Read whole first: grep -q would stop reading at its match, and the rest of
# the text then meets a closed pipe.
help=$("$runner" --help) || fail "--help failed"
grep -q -- "--interpret" <<<"$help" || fail "--help does not list the options"

# A fresh asset folder from the demo set, then a run with every output.
assets=$work/assets/qmch
out=$("$runner" --assets "$assets" --setup "$zip" --frames 120 --hashes "$work/h1.txt" \
      --wav "$work/sound.wav" --png 60,120 --out "$work/pics" --ym-log "$work/ym.txt" 2>&1) ||
  fail "first run failed: $out"
last=$(tail -n 1 <<<"$out")
num='[0-9.]+'
[[ $last =~ ^120\ frames\ in\ $num\ s:\ $num\ fps,\ $num\ x\ real\ time\;\ CPU\ $num\ s,\ $num\ x\ real\ time\ by\ CPU\ time$ ]] ||
  fail "last line reads \"$last\""
# The demo's sound program sets up its voices and then restarts timer B
# (register 14 = 3A) on every tick of its tune; the sample counts only grow
# and stay within the 120 frames' sound.
awk 'BEGIN { bad = 0 }
     !/^[0-9]+ [0-9A-F][0-9A-F] [0-9A-F][0-9A-F]$/ { print "bad line: " $0; bad = 1 }
     $1 < last || $1 > 122100 { print "sample count out of order: " $0; bad = 1 }
     { last = $1 }
     $2 == "14" && $3 == "3A" { ticks++ }
     END { if (NR < 100 || ticks < 10) { print NR " writes, " ticks " timer restarts"; bad = 1 }; exit bad }' \
  "$work/ym.txt" || fail "ym.txt does not hold the sound program's register writes"
[ "$(wc -l <"$work/h1.txt")" -eq 120 ] || fail "expected 120 hash lines"
grep -qvE '^[0-9]+ [0-9a-f]{16}$' "$work/h1.txt" && fail "a hash line is not \"<frame> <16 hex digits>\""
[ "$(sed -n 120p "$work/h1.txt" | cut -d' ' -f1)" = 120 ] || fail "the last hash line is not frame 120"
for n in 000060 000120; do
  size=$(identify -format '%wx%h' "$work/pics/frame-$n.png" 2>/dev/null) || size=none
  [ "$size" = 384x256 ] || fail "frame-$n.png is $size, expected a 384x256 PNG"
done
python3 - "$work/sound.wav" <<'PY' || fail "sound.wav is not 16-bit mono at 55930 Hz up to frame 120"
import sys, wave
w = wave.open(sys.argv[1])
n = w.getnframes()
ok = (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 55930)
# Frame 120 ends at the vertical blank, line 256 of the 120th frame: V30
# cycles at 8 MHz, 64 Z80 clocks a sample; the last sync may run up to one
# budget past the line.
cycles = 119 * 145408 + 256 * 512
expected = cycles * 3579545 / 8000000 / 64
if not ok or not expected - 1 <= n <= expected + 2:
    print("sound.wav: %d channel(s), %d bytes a sample, %d Hz, %d samples (expected about %.1f)"
          % (w.getnchannels(), w.getsampwidth(), w.getframerate(), n, expected))
    sys.exit(1)
PY
ls "$work"/*.tmp "$work"/pics/*.tmp 2>/dev/null && fail "temporary files left behind"

# The same run again gives the same pictures.
"$runner" --assets "$assets" --frames 120 --hashes "$work/h2.txt" >/dev/null 2>&1 || fail "second run failed"
cmp -s "$work/h1.txt" "$work/h2.txt" || fail "two runs gave different picture hashes"

# The C text on request: the program the run compiled, entry table and all.
"$runner" --assets "$assets" --frames 1 --dump-c "$work/game.c" >/dev/null 2>&1 || fail "--dump-c run failed"
grep -q "v30_entries" "$work/game.c" 2>/dev/null || fail "--dump-c did not write the program's C text"

# Refusals: exit code 1, a reason, nothing under a final name.
expect_refusal "unknown option" 'unknown option "--fast"' --assets "$assets" --fast
expect_refusal "bad frame count" "--frames expects" --assets "$assets" --frames 0
expect_refusal "bad PNG list" "--png expects" --assets "$assets" --png 5,x
expect_refusal "missing assets" "is missing or the wrong size" --assets "$work/nothing-here" \
  --hashes "$work/h3.txt"
[ -e "$work/h3.txt" ] || [ -e "$work/h3.txt.tmp" ] && fail "a refused run left its hash file"
printf '10 coin1\n20 start1 jump\n' >"$work/bad.txt"
expect_refusal "bad script" "bad.txt: line 2: expected two input words" --assets "$assets" \
  --input "$work/bad.txt"
expect_refusal "unwritable hashes" "cannot write" --assets "$assets" --hashes "$work/no/such/folder/h.txt"
expect_refusal "unwritable sound" "cannot write" --assets "$assets" --wav "$work/no/such/folder/s.wav"
expect_refusal "unwritable YM2151 log" "cannot write" --assets "$assets" --ym-log "$work/no/such/folder/ym.txt"
cp -r "$assets" "$work/damaged"
head -c 1000 "$assets/sprites.bin" >"$work/damaged/sprites.bin"
expect_refusal "damaged assets" "sprites.bin is missing or the wrong size" --assets "$work/damaged"

[ "$failures" -eq 0 ] && echo "headless runner: all checks passed"
exit $((failures > 0))
