#!/usr/bin/env bash
# The comfort keys through the real program on a virtual display. Which
# frame the window shows is read off the screen: the picture's hash, looked
# up among the hashes of the headless runner's run of the same game (nothing
# here presses a game control, so the program plays that very run).
#   comforts_test.sh <path of qmch> <ROM set zip> <path of qmch-headless>
source "$(dirname "$0")/../xvfb_common.sh"
check="$(dirname "$(from_origin "$0")")/screen_check.py"
headless=$(from_origin "$4")

"$headless" --setup "$(from_origin "$3")" --assets "$work/assets/qmch" --frames 8000 --hashes ref.txt \
  >/dev/null 2>&1 || fail "the headless runner could not import the set and make the reference run"
start_qmch
wid=$(game_window)
focus_window "$wid"

n=0
# shot: takes a screenshot now (shot$n.ppm). frame_of <what>: sets $frame to
# the frame that screenshot shows; a picture that is none the run showed
# fails.
shot() {
  n=$((n + 1))
  import -window "$wid" -depth 8 "ppm:shot$n.ppm" || fail "no screenshot"
}
frame_of() {
  frame=$(python3 "$check" frame "shot$n.ppm" ref.txt) && return 0
  cp "shot$n.ppm" "${TMPDIR:-/tmp}/qmch-comforts-$1.ppm" 2>/dev/null
  fail "the window shows no frame of the run ($1)"
}
# shown <what>: both; a few looks while the picture is none of the run (a
# message over it, or a busy machine late with the next picture).
shown() {
  for _ in 1 2 3 4 5; do
    shot
    frame=$(python3 "$check" frame "shot$n.ppm" ref.txt) && return 0
    sleep 0.5
  done
  frame_of "$1"
}
message_gone() { sleep 2.3; }

sleep 3
xdotool key p
message_gone
shown "paused"; paused_at=$frame
sleep 1
shown "a second later"; [ "$frame" = "$paused_at" ] || fail "pause did not hold frame $paused_at for a second"

xdotool key F5
for _ in $(seq 50); do [ -f states/qmch-1.state ] && break; sleep 0.1; done
[ -f states/qmch-1.state ] || fail "F5 wrote no states/qmch-1.state"
[ -f states/qmch-1.state.tmp ] && fail "F5 left its temporary file"

xdotool key period
sleep 0.5
shown "after a frame advance"; stepped=$frame
[ "$stepped" = $((paused_at + 1)) ] || fail "the period key went from frame $paused_at to $stepped, not one frame"

xdotool key p
sleep 1.5
xdotool key p
message_gone
shown "played on and paused again"; moved_to=$frame
[ "$moved_to" -gt $((paused_at + 30)) ] || fail "the game did not go on after the pause (frame $moved_to)"
xdotool key F9
message_gone
shown "after F9"; [ "$frame" = "$paused_at" ] || fail "F9 did not bring back frame $paused_at"

# Rewind: play on for a while, then hold Backspace for two and a half seconds
# (the message "Rewinding" goes after two). The screenshots are read after
# the keys, which must not wait for that.
xdotool key p
sleep 8
shot; before_shot=$n
xdotool keydown BackSpace
sleep 2.5
shot; back_shot=$n
xdotool keyup BackSpace
n=$before_shot; frame_of "before rewinding"; before=$frame
n=$back_shot; frame_of "while rewinding"; back=$frame
sleep 1
shown "after rewinding"; after=$frame
[ "$back" -lt $((before - 60)) ] || fail "two and a half seconds of rewinding went from frame $before to $back"
[ "$after" -gt "$back" ] || fail "the game did not go on from frame $back after rewinding (frame $after)"

# Fast-forward: frames go by faster than the board's 55 a second.
shot; from_shot=$n
t0=$(date +%s.%N)
xdotool keydown Tab
sleep 2
xdotool keyup Tab
shot; to_shot=$n
t1=$(date +%s.%N)
n=$from_shot; frame_of "before Tab"; from=$frame
n=$to_shot; frame_of "after Tab"; to=$frame
rate=$(python3 -c "print(int(($to - $from) / ($t1 - $t0)))")
[ "$rate" -gt 55 ] || fail "with Tab held frames went by at $rate a second"

quit_on_escape ""
grep -qE 'fast-forwarded [1-9][0-9]* frames' "$work/stderr.txt" || fail "the pace line does not count the fast frames apart"
echo "comfort keys passed: pause held frame $paused_at, F9 brought it back, rewind went from $before to $back, Tab ran $rate frames a second"
