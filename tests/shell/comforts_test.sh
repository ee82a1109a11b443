#!/usr/bin/env bash
# The comfort keys through the real program on a virtual display. Which
# frame the window shows is read off the screen: the picture's hash, looked
# up among the hashes of the headless runner's run of the same game (nothing
# here presses a game control, so the program plays that very run).
#   comforts_test.sh <path of qmch> <ROM set zip> <path of qmch-headless>
source "$(dirname "$0")/../xvfb_common.sh"
check="$(dirname "$(from_origin "$0")")/screen_check.py"
headless=$(from_origin "$4")

start_qmch --setup "$(from_origin "$3")"
wid=$(game_window)
"$headless" --assets "$work/assets/qmch" --frames 8000 --hashes ref.txt >/dev/null 2>&1 ||
  fail "the headless runner could not make the reference run"
focus_window "$wid"

n=0
# shown <what>: the frame on screen now (fails when the picture is none the
# run showed; a message over the picture also makes it fail, so callers wait
# until messages are gone).
shown() {
  n=$((n + 1))
  import -window "$wid" -depth 8 "ppm:shot$n.ppm" || fail "no screenshot ($1)"
  python3 "$check" frame "shot$n.ppm" ref.txt || fail "the window shows no frame of the run ($1)"
}
message_gone() { sleep 2.3; }

sleep 3
xdotool key p
message_gone
paused_at=$(shown "paused")
sleep 1
[ "$(shown "a second later")" = "$paused_at" ] || fail "pause did not hold frame $paused_at for a second"

xdotool key F5
for _ in $(seq 50); do [ -f states/qmch-1.state ] && break; sleep 0.1; done
[ -f states/qmch-1.state ] || fail "F5 wrote no states/qmch-1.state"
[ -f states/qmch-1.state.tmp ] && fail "F5 left its temporary file"

xdotool key period
sleep 0.5
stepped=$(shown "after a frame advance")
[ "$stepped" = $((paused_at + 1)) ] || fail "the period key went from frame $paused_at to $stepped, not one frame"

xdotool key p
sleep 1.5
xdotool key p
message_gone
moved_to=$(shown "played on and paused again")
[ "$moved_to" -gt $((paused_at + 30)) ] || fail "the game did not go on after the pause (frame $moved_to)"
xdotool key F9
message_gone
[ "$(shown "after F9")" = "$paused_at" ] || fail "F9 did not bring back frame $paused_at"

# Rewind: play on for a while, then hold Backspace for two and a half seconds
# (the message "Rewinding" goes after two).
xdotool key p
sleep 5
before=$(shown "before rewinding")
xdotool keydown BackSpace
sleep 2.5
back=$(shown "while rewinding")
xdotool keyup BackSpace
[ "$back" -lt $((before - 40)) ] || fail "two and a half seconds of rewinding went from frame $before to $back"
sleep 1
after=$(shown "after rewinding")
[ "$after" -gt "$back" ] || fail "the game did not go on from frame $back after rewinding (frame $after)"

# Fast-forward: frames go by faster than the board's 55 a second.
from=$(shown "before Tab")
t0=$(date +%s.%N)
xdotool keydown Tab
sleep 2
xdotool keyup Tab
to=$(shown "after Tab")
t1=$(date +%s.%N)
rate=$(python3 -c "print(int(($to - $from) / ($t1 - $t0)))")
[ "$rate" -gt 55 ] || fail "with Tab held frames went by at $rate a second"

xdotool key Escape
wait_for_exit "the program did not quit on Escape"
[ "$code" -eq 0 ] || fail "exit code $code"
grep -qE 'fast-forwarded [1-9][0-9]* frames' "$work/stderr.txt" || fail "the pace line does not count the fast frames apart"
echo "comfort keys passed: pause held frame $paused_at, F9 brought it back, rewind went from $before to $back, Tab ran $rate frames a second"
