#!/usr/bin/env bash
# The same emulation on every platform: the Windows headless runner under
# Wine and the Linux one each import the demo set and run the same frames
# with the same replayed inputs (coin, start, moving and firing, so that
# recompiled code, the 8751 and the sound board all have work); picture
# hashes and sound must be the same, byte for byte. The Windows runner gets
# every path in a folder whose name is outside any ANSI code page, so its
# arguments must reach it as UTF-16. A state each saves halfway loads in the
# other and goes on with the same pictures.
#   headless_test.sh <qmch-headless.exe> <Linux qmch-headless> <ROM set zip> <wine-run.sh>
# Exit code 77 (skipped) when the Linux build is not there to compare with.
set -uo pipefail
exe=$1 linux=$2 zip=$3 wine=$4
if [ ! -x "$linux" ]; then
  echo "SKIP: no Linux qmch-headless at $linux to compare with (./test.sh builds it first)"
  exit 77
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win="$work/windows Ünïcødé 游戏"
mkdir "$work/linux" "$win"
cat >"$work/inputs.txt" <<'INPUT'
100 coin1
110 FFFF FFFF
160 start1
170 right
230 right a
260 up b
300 left c
340 FFFF FFFF
INPUT
frames=480
"$linux" --setup "$zip" --assets "$work/linux/assets" --frames $frames --input "$work/inputs.txt" \
  --hashes "$work/linux/hashes.txt" --wav "$work/linux/sound.wav" --save-state "240:$work/linux/s.state" \
  >"$work/linux/out.txt" 2>&1 ||
  { cat "$work/linux/out.txt" >&2; fail "the Linux runner failed"; }
cp "$zip" "$win/qmch set.zip"
cp "$work/inputs.txt" "$win/inputs.txt"
"$wine" "$exe" --setup "$(winpath "$win/qmch set.zip")" --assets "$(winpath "$win/assets")" --frames $frames \
  --input "$(winpath "$win/inputs.txt")" --hashes "$(winpath "$win/hashes.txt")" \
  --wav "$(winpath "$win/sound.wav")" --save-state "240:$(winpath "$win/s.state")" >"$work/windows-out.txt" 2>&1 ||
  { cat "$work/windows-out.txt" >&2; fail "the Windows runner failed"; }

[ "$(wc -l <"$work/linux/hashes.txt")" -eq $frames ] || fail "the Linux runner wrote no $frames hash lines"
if ! cmp -s "$work/linux/hashes.txt" "$win/hashes.txt"; then
  first=$(diff <(cat "$work/linux/hashes.txt") <(tr -d '\r' <"$win/hashes.txt") | sed -n 2,3p)
  fail "picture hashes differ from the Linux build's, first at: $first"
fi
cmp "$work/linux/sound.wav" "$win/sound.wav" >&2 || fail "the sound differs from the Linux build's"
cmp -s "$work/linux/s.state" "$win/s.state" || fail "the states saved after frame 240 differ"
"$linux" --assets "$work/linux/assets" --frames $frames --input "$work/inputs.txt" \
  --load-state "$win/s.state" --hashes "$work/linux/from-windows.txt" >/dev/null 2>&1 ||
  fail "the Linux runner could not load the Windows state"
tail -n +241 "$work/linux/hashes.txt" | cmp -s - "$work/linux/from-windows.txt" ||
  fail "the Windows state goes on with other pictures on Linux"
"$wine" "$exe" --assets "$(winpath "$win/assets")" --frames $frames --input "$(winpath "$win/inputs.txt")" \
  --load-state "$(winpath "$work/linux/s.state")" --hashes "$(winpath "$win/from-linux.txt")" >/dev/null 2>&1 ||
  fail "the Windows runner could not load the Linux state"
tail -n +241 "$work/linux/hashes.txt" | cmp -s - <(tr -d '\r' <"$win/from-linux.txt") ||
  fail "the Linux state goes on with other pictures on Windows"
cmp -s "$win/assets/maincpu.bin" "$work/linux/assets/maincpu.bin" || fail "the Windows import differs"
echo "headless test passed: $frames frames from a non-ASCII folder, picture hashes and sound identical to the Linux build's"
echo "  linux:   $(tail -n 1 "$work/linux/out.txt")"
echo "  windows: $(tail -n 1 "$work/windows-out.txt" | tr -d '\r')"
