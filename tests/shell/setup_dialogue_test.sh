#!/usr/bin/env bash
# The first-run setup as a player meets it on a virtual X display, with the
# real file picker (zenity) and the program's message boxes:
#  1. cancel in the picker: the nothing-chosen box; Quit ends with exit
#     code 1 and no asset folder;
#  2. a wrong zip (one member from another dump, one missing): the
#     file-unusable box lists both members; Browse again with the right set
#     succeeds and the game starts;
#  3. a damaged asset file: the data-unusable box with the loader's reason;
#     Quit ends with exit code 1 and leaves the files as they were;
#  4. a cut-short asset file: the data-unusable box; Browse with the right
#     set repairs the data and the game starts;
#  5. no asset folder, qmch.zip beside the program: imported without a box
#     or a dialog, and the game starts.
# The set waits in a folder of its own until step 5: beside the program it
# would be found without any dialogue.
#   setup_dialogue_test.sh <path of qmch> <ROM set zip>
source "$(dirname "$0")/../xvfb_common.sh"
zip=$(from_origin "$3")
mkdir "$work/.sets"
cp "$zip" "$work/.sets/qmch.zip"

# 1. nothing chosen
start_qmch
answer_box "Welcome!" Return
use_file_picker ""
answer_box "No file selected.  The game cannot start without qmch.zip." Escape
wait_for_exit "the program did not end after Quit"
[ "$code" -eq 1 ] || fail "exit code $code after Quit, expected 1"
[ -e assets ] && fail "an asset folder was made although nothing was chosen"
echo "1. cancel, Quit: exit code 1, no asset folder"

# 2. a wrong zip, then the right one
mkdir "$work/other set"
python3 - "$work/.sets/qmch.zip" "$work/other set/qmch.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as src, zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as dst:
    for info in src.infolist():
        data = src.read(info)
        if info.filename == 'mcu_prog.rom':
            continue
        if info.filename == 'sprite_p0.rom':
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        dst.writestr(info.filename, data)
PY
boxes_answered=0
start_qmch
answer_box "Welcome!" Return
use_file_picker "$work/other set/qmch.zip"
answer_box "This file can't be used: $work/other set/qmch.zip  " Return
line=$(grep "^box: This file can't be used" stderr.txt)
case $line in
  *"mcu_prog.rom: missing"*"sprite_p0.rom: wrong CRC (a different dump or version)"*) ;;
  *) fail "the file-unusable box does not list both members: $line" ;;
esac
use_file_picker "$work/.sets/qmch.zip"
answer_box "Setup complete." Return
wid=$(game_window)
focus_window "$wid"
quit_on_escape " after the setup and Escape"
echo "2. wrong zip listed, Browse again with the right set: the game started"

# 3. a damaged asset file
python3 -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(4096); b = f.read(1); f.seek(4096); f.write(bytes([b[0] ^ 0x5A]))' \
  assets/qmch/tiles_b.bin
before=$(sha256sum assets/qmch/*)
boxes_answered=0
start_qmch
answer_box "The game data in $work/assets/qmch could not be used: $work/assets/qmch/tiles_b.bin is damaged (checksum mismatch).  Select your qmch.zip to set it up again." Escape
wait_for_exit "the program did not end after Quit"
[ "$code" -eq 1 ] || fail "exit code $code after Quit, expected 1"
[ "$(sha256sum assets/qmch/*)" = "$before" ] || fail "Quit changed the asset folder"
echo "3. damaged file: the loader's reason shown, Quit: exit code 1, files untouched"

# 4. a cut-short asset file, repaired through the dialogue
truncate -s 1000 assets/qmch/sprites.bin
boxes_answered=0
start_qmch
answer_box "could not be used: $work/assets/qmch/sprites.bin is missing or the wrong size." Return
use_file_picker "$work/.sets/qmch.zip"
answer_box "Setup complete." Return
wid=$(game_window)
[ "$(stat -c %s assets/qmch/sprites.bin)" -eq 524288 ] || fail "sprites.bin was not rebuilt"
focus_window "$wid"
quit_on_escape " after the repair and Escape"
echo "4. cut-short file: set up again from the zip, the game started"

# 5. the zip beside the program, no game data yet
rm -r assets
cp .sets/qmch.zip qmch.zip
boxes_answered=0
start_qmch
wid=$(game_window)
grep -q '^box: ' stderr.txt && fail "a box appeared although qmch.zip was beside the program: $(grep '^box: ' stderr.txt)"
grep -q "^setup complete: $work/assets/qmch$" stderr.txt || fail "qmch.zip beside the program was not imported"
focus_window "$wid"
quit_on_escape " after the start from qmch.zip beside the program"
echo "5. qmch.zip beside the program: imported without a box, the game started"
echo "setup dialogue test passed"
