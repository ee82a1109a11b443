#!/usr/bin/env bash
# Runs the real program with "--setup <zip>" on a virtual X display, from a
# fresh folder as a player would:
#  1. a good ROM set: "setup complete: <folder>/assets/qmch" on standard
#     error, the six asset files and the manifest beside the program, and the
#     normal start goes on (the game window opens; Escape quits with 0);
#  2. a file that is no zip: "setup failed: ..." on standard error, the error
#     box, nothing written, and exit code 1 once the box is closed;
#  3. a named pipe as the zip: refused at once with its reason (opening it
#     for reading would wait for a writer forever), same box and exit code;
#  4. command lines the program does not understand: the usage text on
#     standard error and exit code 2 before anything starts; --help on
#     standard output with 0.
#   setup_option_test.sh <path of qmch> <ROM set zip>
source "$(dirname "$0")/../xvfb_common.sh"
zip=$(from_origin "$3")

mkdir "$work/Spiele für Quillmarch"
player_zip="$work/Spiele für Quillmarch/player's qmch.zip" # UTF-8, spaces, a quote
cp "$zip" "$player_zip"
# 1. a good set
before=$(sha256sum "$player_zip")
start_qmch --setup "$player_zip"
wid=$(game_window)
grep -qx "setup complete: $work/assets/qmch" stderr.txt || fail "no 'setup complete' line"
for f in maincpu.bin mcu.bin samples.bin tiles_a.bin tiles_b.bin sprites.bin setup.txt; do
  [ -s "assets/qmch/$f" ] || fail "assets/qmch/$f was not written"
done
[ "$(sha256sum "$player_zip")" = "$before" ] || fail "the player's zip was changed"
focus_window "$wid"
quit_on_escape " after a good --setup"

# 2. no zip at all
rm -rf assets
echo "not a zip file, just text that is long enough" >notes.txt
start_qmch --setup "$work/notes.txt"
close_message_box "no error box after a failed --setup"
wait_for_exit "the program did not end after the error box"
[ "$code" -eq 1 ] || fail "exit code $code after a failed --setup, expected 1"
grep -qx "setup failed: Could not open $work/notes.txt as a zip file." stderr.txt ||
  fail "no 'setup failed' line"
[ -e assets ] && fail "a failed --setup wrote into the asset folder"

# 3. a named pipe
mkfifo "$work/qmch.zip"
./qmch --setup "$work/qmch.zip" >"$work/stderr.txt" 2>&1 &
pid=$!
close_message_box "no error box after --setup with a named pipe"
wait_for_exit "the program did not end after the error box"
[ "$code" -eq 1 ] || { cat stderr.txt >&2; fail "exit code $code after --setup with a named pipe, expected 1"; }
grep -qx "setup failed: Could not open $work/qmch.zip as a zip file. It is a named pipe, not a file." stderr.txt ||
  { cat stderr.txt >&2; fail "no 'setup failed' line naming the pipe"; }
[ -e assets ] && fail "a failed --setup wrote into the asset folder"

# 4. command lines not understood
rm -f "$work/qmch.zip"
for args in "--fullscreen" "--setup" "--setup=$work/notes.txt --setup" "$work/notes.txt $work/notes.txt"; do
  # shellcheck disable=SC2086
  timeout 10 ./qmch $args >out.txt 2>err.txt
  code=$?
  [ "$code" -eq 2 ] || fail "exit code $code for '$args', expected 2"
  grep -q '^qmch: ' err.txt && grep -q '^usage: qmch ' err.txt || fail "no usage text for '$args': $(cat err.txt)"
  [ -s out.txt ] && fail "standard output written for '$args'"
done
timeout 10 ./qmch --help >out.txt 2>err.txt || fail "exit code $? for --help"
grep -q '^usage: qmch ' out.txt || fail "--help shows no usage text"
[ -e assets ] && fail "a refused command line wrote into the asset folder"
echo "setup option test passed: good set imported and the game started; a file that is no zip and a named pipe refused with exit code 1; command lines not understood end with the usage text and exit code 2"
