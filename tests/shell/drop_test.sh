#!/usr/bin/env bash
# Files dropped on the game window over the X drag and drop protocol, as a
# file manager drops them: a file that is no zip is refused with a box and
# the game goes on; the ROM set zip is imported and the game starts again
# with it in the same process, and plays.
#   drop_test.sh <path of qmch> <ROM set zip>
source "$(dirname "$0")/../xvfb_common.sh"
drop="$(dirname "$(from_origin "$0")")/xdnd_drop.py"

start_qmch --setup "$(from_origin "$3")"
wid=$(game_window)
before=$(stat -c %i assets/qmch/setup.txt)

mkdir "from the file manager"
printf 'not a zip at all, but long enough to be scanned\n' >"from the file manager/notes.txt"
cp "$(from_origin "$3")" "from the file manager/qmch copy.zip"

"$drop" "$wid" "$work/from the file manager/notes.txt" || fail "the drop of notes.txt did not go through"
close_message_box "no box refused notes.txt"
grep -q "^setup failed: Could not open $work/from the file manager/notes.txt as a zip file.$" stderr.txt ||
  fail "no refusal of notes.txt"
kill -0 "$pid" 2>/dev/null || fail "the game ended after a refused drop"

"$drop" "$wid" "$work/from the file manager/qmch copy.zip" || fail "the drop of the zip did not go through"
for _ in $(seq 100); do
  grep -q '^frames: ' stderr.txt && break
  sleep 0.1
done
grep -q "^setup complete: $work/assets/qmch$" stderr.txt || fail "the dropped zip was not imported"
[ "$(stat -c %i assets/qmch/setup.txt)" != "$before" ] || fail "the asset folder was not written again"
grep -q '^frames: ' stderr.txt || fail "the game did not end its run for the restart"

# The same process, started again: a new game window that takes Escape.
for _ in $(seq 100); do
  xwininfo -id "$wid" >/dev/null 2>&1 || break
  sleep 0.1
done
wid=$(game_window)
focus_window "$wid"
quit_on_escape " after the restart"
echo "drop test passed: notes.txt refused, the zip imported and the game restarted with it"
