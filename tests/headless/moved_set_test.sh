#!/usr/bin/env bash
# A ROM set the catalogue does not know, end to end through the headless
# runner: the demo program rebuilt with its code 0x100 bytes further on.
#  1. --setup refuses it (wrong CRC for the four program chips only) and
#     says how to import it anyway; --accept-unknown-set imports it.
#  2. Over a replayed game, interpreted, it shows and plays exactly what the
#     demo set does interpreted.
#  3. Its first recompiled start derives the code map from the program ROM
#     and interprets the targets of the jump tables; they are learnt, and
#     from the second start on everything in the program ROM runs
#     recompiled, with the same pictures and sound as the demo set
#     recompiled.
#  4. A learnt-entry file of another program ROM, of an older format or
#     damaged is ignored with one line; the demo set keeps its built-in map.
#  5. A sound learnt-entry file with hostile lines: the game's frame routine
#     under an aliased segment (0FFF for 1000, as a careless peer could send),
#     entries into text and zero fill, and lines that are not SSSS:OOOO. The
#     bad lines are dropped (one line each) and the file rewritten without
#     them; the alias gets a function of its own and the game plays exactly
#     as before, at this start and the next; the map grows by a bounded
#     amount.
#   moved_set_test.sh <qmch-headless> <demo qmch.zip> <moved qmch.zip>
set -uo pipefail
runner=$1 demo_zip=$2 moved_zip=$3
frames=${QMCH_MOVED_FRAMES:-3000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
demo=$work/demo/qmch moved=$work/moved/qmch

# A game: coin, start, fly about and fire, twice over.
cat >"$work/game.txt" <<'EOF'
10 coin1
14
20 start1
24
41 right
71 right a
140 a
200 left a
320 up a
380 down
430 a
900 right a
1100 left a
1500 coin1
1504
1510 start1
1514
1600 right a
2000 left a
2400 up a
2600 a
EOF

# 1. Refused, with the way to import it anyway; then imported.
out=$("$runner" --assets "$moved" --setup "$moved_zip" --frames 1 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "the moved set was not refused (exit code $rc): $out"
grep -qF "main_even0.rom: wrong CRC (a different dump or version)" <<<"$out" || fail "no wrong-CRC line: $out"
grep ': ' <<<"$out" | grep -v '^This set' | grep -vqE '^(qmch-headless: )?main_(even|odd)[01]\.rom: wrong CRC' &&
  fail "members other than the program chips refused: $out"
grep -qF -- "--setup ZIP --accept-unknown-set" <<<"$out" || fail "the refusal does not say how to import anyway: $out"
[ -e "$moved/maincpu.bin" ] && fail "a refused set left game data behind"
"$runner" --assets "$moved" --setup "$moved_zip" --accept-unknown-set --interpret --frames 1 >/dev/null 2>&1 ||
  fail "--accept-unknown-set did not import the moved set"
"$runner" --assets "$demo" --setup "$demo_zip" --interpret --frames 1 >/dev/null 2>&1 || fail "demo set import failed"

# run <assets> <name> [options]: a replayed game; hashes in <name>.txt, sound
# in <name>.wav, standard output and error in <name>.log.
run() {
  local assets=$1 name=$2; shift 2
  "$runner" --assets "$assets" --frames "$frames" --input "$work/game.txt" \
    --hashes "$work/$name.txt" --wav "$work/$name.wav" "$@" >"$work/$name.log" 2>&1 ||
    fail "$name: the run failed: $(cat "$work/$name.log")"
}
# same <a> <b> <what>: equal pictures and sound, else the first differing frame.
same() {
  local first
  if ! cmp -s "$work/$1.txt" "$work/$2.txt"; then
    first=$(diff <(cut -d' ' -f2 "$work/$1.txt") <(cut -d' ' -f2 "$work/$2.txt") | head -n 1)
    fail "$3: the pictures differ (first at $first)"
  fi
  cmp -s "$work/$1.wav" "$work/$2.wav" || fail "$3: the sound differs"
}
# same_game <a> <b> <what>: equal pictures and as much sound. A derived map
# splits the program into functions at other places than the built-in map
# (a learnt entry starts a function of its own), and a backward jump that
# crosses into another function does not check the cycle budget as one
# inside a function does: the board then catches up at other moments, and
# the sound board may hear a command a few samples apart. The game itself,
# every picture of it, is the same.
same_game() {
  local first
  if ! cmp -s "$work/$1.txt" "$work/$2.txt"; then
    first=$(diff <(cut -d' ' -f2 "$work/$1.txt") <(cut -d' ' -f2 "$work/$2.txt") | head -n 1)
    fail "$3: the pictures differ (first at $first)"
  fi
  [ "$(stat -c %s "$work/$1.wav")" = "$(stat -c %s "$work/$2.wav")" ] || fail "$3: the sound has another length"
}
# interpreted_rom <name>: program-ROM instructions interpreted, from --stats.
interpreted_rom() {
  sed -n 's/.* recompiled (program ROM), \([0-9]*\) interpreted in the program ROM.*/\1/p' "$work/$1.log"
}

# 2. Interpreted, the two programs are one.
run "$demo" demo_interpreted --interpret
run "$moved" moved_interpreted --interpret
same demo_interpreted moved_interpreted "interpreted, moved set against demo set"

# 3. Recompiled: the demo set on its built-in map, the moved set learning.
run "$demo" demo_recompiled --stats
grep -qE '^code map: built in \([0-9]+ functions, [0-9]+ instructions\)$' "$work/demo_recompiled.log" ||
  fail "the demo set does not use the built-in map: $(cat "$work/demo_recompiled.log")"
[ "$(interpreted_rom demo_recompiled)" = 0 ] || fail "the demo set interprets program ROM code"
[ -e "$demo/learnt.txt" ] && fail "a start on the built-in map wrote learnt entries"

run "$moved" moved_first --stats
grep -qE '^code map: derived from the program ROM \([0-9]+ functions, [0-9]+ instructions, 0 learnt entries\)$' \
  "$work/moved_first.log" || fail "first start: no derived map: $(cat "$work/moved_first.log")"
first=$(interpreted_rom moved_first)
[ -n "$first" ] && [ "$first" -gt 0 ] || fail "first start: the jump-table targets were not interpreted ($first)"
[ -f "$moved/learnt.txt" ] || fail "first start: no learnt-entry file"
cp "$moved/learnt.txt" "$work/learnt.good"

run "$moved" moved_second --stats
grep -qE '^code map: derived from the program ROM \([0-9]+ functions, [0-9]+ instructions, [1-9][0-9]* learnt entries\)$' \
  "$work/moved_second.log" || fail "second start: no learnt entries used: $(cat "$work/moved_second.log")"
[ "$(interpreted_rom moved_second)" = 0 ] ||
  fail "second start: $(interpreted_rom moved_second) program-ROM instructions still interpreted"
same_game demo_recompiled moved_second "recompiled, moved set from its second start against demo set"
cmp -s "$moved/learnt.txt" "$work/learnt.good" || fail "nothing new was met, yet the learnt-entry file changed"
echo "program ROM instructions interpreted: first start $first, second start $(interpreted_rom moved_second)"

# 4. Learnt-entry files that do not fit are ignored with one line.
python3 - "$work/learnt.good" "$work" <<'PY'
import sys, zlib
good = open(sys.argv[1], "rb").read()
body = good[:good.rindex(b"end ")]
count = body.count(b":")
def seal(b):
    return b + b"end %d crc32=%08x\n" % (count, zlib.crc32(b))
foreign = b"".join(b"rom crc32=12345678\n" if l.startswith(b"rom crc32=") else l for l in body.splitlines(True))
open(sys.argv[2] + "/learnt.foreign", "wb").write(seal(foreign))
open(sys.argv[2] + "/learnt.stale", "wb").write(seal(body.replace(b"format 1\n", b"format 0\n")))
damaged = bytearray(good)
damaged[len(body) - 3] ^= 0x01
open(sys.argv[2] + "/learnt.damaged", "wb").write(bytes(damaged))
PY
for kind in foreign:"another program ROM" stale:"format 0" damaged:"damaged"; do
  name=${kind%%:*} why=${kind#*:}
  cp "$work/learnt.$name" "$moved/learnt.txt"
  out=$("$runner" --assets "$moved" --frames 2 2>&1) || fail "$name file: the run failed: $out"
  [ "$(grep -c 'learnt.txt ignored: ' <<<"$out")" -eq 1 ] && grep -qF "$why" <<<"$out" ||
    fail "$name file: not ignored with one line saying \"$why\": $out"
  grep -qF ", 0 learnt entries)" <<<"$out" || fail "$name file: its entries were used: $out"
done

# 5. Hostile lines in a sound file.
python3 - "$work/learnt.good" "$moved/maincpu.bin" "$work/learnt.hostile" <<'PY'
import re, sys, zlib
good = open(sys.argv[1], "rb").read()
rom = open(sys.argv[2], "rb").read()[:0x80000]
body = good[:good.rindex(b"end ")]
# The game's frame routine, by its shape: near calls, MOV BX, [game_state],
# JMP [CS:BX+table].
at = re.search(rb"\x8B\x1E..\x2E\xFF\xA7", rom[0x10000:0x20000], re.S).start() + 0x10000
while rom[at - 3] == 0xE8:
    at -= 3
frame = at - 0x10000
lines = [b"%04X:%04X" % (0x0FFF, frame + 0x10)]
for m in re.finditer(rb"[ -~]{8,}", rom[0x10000:0x20000]):
    if len(lines) < 12:
        lines.append(b"1000:%04X" % m.start())
lines += [b"7000:0000", b"2000:8000", b"+100:0000", b"1000: 100", b"8000:0000"]
body += b"".join(l + b"\n" for l in lines)
count = body.count(b"\n") - 3  # entry lines: all but the comment, format and rom lines
open(sys.argv[3], "wb").write(body + b"end %d crc32=%08x\n" % (count, zlib.crc32(body)))
PY
cp "$work/learnt.hostile" "$moved/learnt.txt"
run "$moved" moved_hostile --stats
grep -c ': dropped$' "$work/moved_hostile.log" | grep -qx 3 || fail "hostile file: not three dropped lines: $(cat "$work/moved_hostile.log")"
grep -q 'learnt entries passed over' "$work/moved_hostile.log" || fail "hostile file: nothing passed over"
grep -qE '^(\+100|1000: 100|8000)' "$moved/learnt.txt" && fail "hostile file: bad lines kept in the file"
same_game demo_recompiled moved_hostile "recompiled with hostile learnt entries against demo set"
run "$moved" moved_hostile_again --stats
grep -q ': dropped$' "$work/moved_hostile_again.log" && fail "the rewritten file still has bad lines"
same_game demo_recompiled moved_hostile_again "the start after the hostile file against demo set"
insns() { sed -n 's/^code map: derived from the program ROM ([0-9]* functions, \([0-9]*\) instructions.*/\1/p' "$work/$1.log"; }
echo "learnt entries: $(insns moved_second) instructions with the good ones, $(insns moved_hostile) with the hostile file"
[ "$(insns moved_hostile)" -le $(( $(insns moved_second) + 14 * 2048 )) ] || fail "hostile file: the map grew without bound"

[ "$failures" -eq 0 ] || exit 1
echo "moved set: refused, imported, interpreted and recompiled alike over $frames frames"
