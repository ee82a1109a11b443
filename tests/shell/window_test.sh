#!/usr/bin/env bash
# Runs the real program as a player would, on a virtual X display: start it
# from a fresh folder with the ROM set on the command line, press = twice,
# read the window title, mute and unmute, press Escape; then check the exit code and the
# settings file written beside the program.
#   window_test.sh <path of qmch> <ROM set zip>
source "$(dirname "$0")/../xvfb_common.sh"

start_qmch --setup "$(from_origin "$3")"
wid=$(game_window)
focus_window "$wid"
xdotool key --delay 100 equal equal

title=""
for _ in $(seq 50); do
  title=$(xdotool getwindowname "$wid" 2>/dev/null)
  [ "$title" = "Quillmarch  -  volume 120%" ] && break
  sleep 0.1
done
[ "$title" = "Quillmarch  -  volume 120%" ] || fail "window title was '$title'"

# Mute shows in the title like the volume, and goes again.
wait_title() {
  for _ in $(seq 50); do
    [ "$(xdotool getwindowname "$wid" 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "window title was '$(xdotool getwindowname "$wid" 2>/dev/null)', expected '$1'"
}
xdotool key m
wait_title "Quillmarch  -  volume 120%  -  muted"
xdotool key m
wait_title "Quillmarch  -  volume 120%"

quit_on_escape ""

expected=$(cat <<'INI'
# Quillmarch settings. Edit while the game is closed.

# Path to the MAME-format ROM set (qmch.zip). Empty = look next to the game and in the
# current folder.
rom = 

# --- arcade DIP switches ---
# lives: 2, 3, 4 or 5
lives = 3
# difficulty: easy, normal, hard or hardest
difficulty = normal
# attract-mode sound: on or off
demo_sounds = on
# the board's invulnerability switch: on or off
invulnerability = off

# --- front end ---
# master volume in percent (0-200); also changed in game with - and =
volume = 120
# window size as a multiple of 384x256 (1-8)
window_scale = 3
# start in fullscreen: on or off (F11 toggles in game)
fullscreen = off
# picture size in the window: fit (as large as fits) or integer (the largest whole
# multiple of 384x256 that fits, every pixel the same size)
scale = fit
# pixel edges: sharp or smooth
filter = sharp
INI
)
[ -f qmch.ini ] || fail "no qmch.ini beside the program"
# the template's settings, then the controls with today's keys
[ "$(head -n 28 qmch.ini)" = "$expected" ] || { diff <(echo "$expected") <(head -n 28 qmch.ini) >&2; fail "qmch.ini differs"; }
grep -qx "key_button_a = X" qmch.ini && grep -qx "pad_coin1 = back" qmch.ini || fail "no controls in qmch.ini"
echo "window test passed: title '$title', exit code 0, qmch.ini holds volume = 120"
