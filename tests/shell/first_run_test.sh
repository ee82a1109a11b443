#!/usr/bin/env bash
# A new player's first start, on a virtual X display with the sound going to
# a file: no game data beside the program, so the welcome box; Browse opens
# the real file picker (zenity), where the ROM set's path is typed; the
# setup-complete box; Play; the game window shows the attract screen (its
# fixed labels, title and panel bar in the colours the headless runner draws
# them) while the sound file receives the tune. Then the arrow keys move the
# ship, and Escape quits with code 0 and the settings written.
#   first_run_test.sh <path of qmch> <ROM set zip> <path of qmch-headless>
source "$(dirname "$0")/../xvfb_common.sh"
zip=$(from_origin "$3")
headless=$(from_origin "$4")
check="$(dirname "$(from_origin "$0")")/screen_check.py"

mkdir "downloads (arcade)"
cp "$zip" "downloads (arcade)/qmch.zip"
start_qmch
answer_box "Welcome!" Return
use_file_picker "$work/downloads (arcade)/qmch.zip"
answer_box "Setup complete.  The game data was created in: $work/assets/qmch" Return
wid=$(game_window)
[ -f assets/qmch/setup.txt ] || fail "no asset folder after the setup"
# No data yet is the ordinary first start, not a fault to report.
grep -q '^kx7: ' "$work/stderr.txt" && fail "the first start reported missing game data as a fault"

# The attract screen, against the headless runner's pictures of the same data.
"$headless" --assets "$work/assets/qmch" --frames 400 --png 100,250,400 --out "$work/ref" >/dev/null 2>&1 ||
  fail "the headless runner failed"
for f in ref/frame-*.png; do convert "$f" "${f%.png}.ppm"; done
# Looked at until it shows (a busy machine may take a while to get there).
for _ in $(seq 60); do
  import -window "$wid" -depth 8 ppm:shot.ppm || fail "no screenshot"
  verdict=$(python3 "$check" match shot.ppm ref/frame-*.ppm) && break
  sleep 0.5
done
python3 "$check" match shot.ppm ref/frame-*.ppm >/dev/null || fail "the window does not show the attract screen: $verdict"
echo "attract screen: $verdict"
sound=$(python3 "$check" level audio.raw 1) || fail "no tune in the sound file: $sound"
echo "sound: $sound"

# Steering: an arrow key held toward the wider side of the screen must move
# the ship at least 40 pixels that way (20 frames' worth); the window is
# looked at until it has (up to 120 looks: how long that takes depends on
# the machine, not on the game).
focus_window "$wid"
import -window "$wid" -depth 8 ppm:before.ppm
x0=$(python3 "$check" ship-x before.ppm)
[ "$x0" != none ] || fail "no ship on the screen"
if [ "${x0%.*}" -lt 192 ]; then key=Right; sign=1; else key=Left; sign=-1; fi
xdotool keydown "$key"
moved=0
for step in $(seq 120); do
  sleep 0.5
  import -window "$wid" -depth 8 ppm:after.ppm
  x1=$(python3 "$check" ship-x after.ppm)
  [ "$x1" != none ] || continue
  moved=$(awk -v a="$x0" -v b="$x1" -v s="$sign" 'BEGIN { print int((b - a) * s) }')
  [ "$moved" -ge 40 ] && break
done
xdotool keyup "$key"
[ "$moved" -ge 40 ] || fail "holding $key moved the ship from $x0 to ${x1:-nowhere}"
echo "ship: $key held for $step looks moved it from x $x0 to $x1"

quit_on_escape " after Escape"
grep -qx "volume = 100" qmch.ini || fail "no settings written at exit"
echo "first-run test passed"
