#!/usr/bin/env bash
# The comfort keys through the real program on a virtual display. Which
# frame the window shows is read off the screen: the picture's hash, looked
# up among the hashes of the headless runner's run of the same game (nothing
# here presses a game control, so the program plays that very run). The test
# judges by what the window shows and what the program reports, never by how
# much happened in a given time, so a busy machine cannot fail it.
#   comforts_test.sh <path of qmch> <ROM set zip> <path of qmch-headless>
source "$(dirname "$0")/../xvfb_common.sh"
check="$(dirname "$(from_origin "$0")")/screen_check.py"
headless=$(from_origin "$4")

"$headless" --setup "$(from_origin "$3")" --assets "$work/assets/qmch" --frames 20000 --hashes ref.txt \
  >/dev/null 2>&1 || fail "the headless runner could not import the set and make the reference run"
start_qmch
wid=$(game_window)
focus_window "$wid"

n=0
# shot: takes a screenshot now (shot$n.ppm).
shot() {
  n=$((n + 1))
  import -window "$wid" -depth 8 "ppm:shot$n.ppm" || fail "no screenshot"
}
# Nothing below waits a fixed time for the program: each step looks at the
# window until it shows what the step expects (or a minute has gone by), so
# a slow or busy machine only makes the test take longer. A look that finds
# no frame of the run (a message still over the picture) looks again.
#   wait_frame <what> <test>: looks until the frame shown passes the shell
#   test <test> (on $frame), e.g. '[ "$frame" -gt 300 ]'; sets $frame.
wait_frame() {
  local what=$1 test=$2 seen=none
  for _ in $(seq 120); do
    shot
    if frame=$(python3 "$check" frame "shot$n.ppm" ref.txt); then
      seen=$frame
      eval "$test" && return 0
    fi
    sleep 0.5
  done
  cp "shot$n.ppm" "${TMPDIR:-/tmp}/qmch-comforts-$what.ppm" 2>/dev/null
  fail "$what: the window never showed what was expected (last frame of the run seen: $seen)"
}
shown() { wait_frame "$1" true; }

wait_frame "the game running" '[ "$frame" -gt 60 ]'
xdotool key p
# Paused: two looks a second apart, with no message over the picture, show
# the same frame.
for _ in $(seq 60); do
  shown "paused"; paused_at=$frame
  sleep 1
  shown "paused, a second later"
  [ "$frame" = "$paused_at" ] && break
done
[ "$frame" = "$paused_at" ] || fail "pause did not hold frame $paused_at for a second"

xdotool key F5
for _ in $(seq 300); do [ -f states/qmch-1.state ] && break; sleep 0.1; done
[ -f states/qmch-1.state ] || fail "F5 wrote no states/qmch-1.state"
[ -f states/qmch-1.state.tmp ] && fail "F5 left its temporary file"

xdotool key period
wait_frame "after a frame advance" '[ "$frame" != "$paused_at" ]'; stepped=$frame
[ "$stepped" = $((paused_at + 1)) ] || fail "the period key went from frame $paused_at to $stepped, not one frame"
sleep 1
shown "a second after the frame advance"
[ "$frame" = "$stepped" ] || fail "after one frame advance the game went on to frame $frame"

xdotool key p
wait_frame "played on" '[ "$frame" -gt $((paused_at + 30)) ]'
xdotool key p
for _ in $(seq 60); do
  shown "paused again"; moved_to=$frame
  sleep 1
  shown "paused again, a second later"
  [ "$frame" = "$moved_to" ] && break
done
xdotool key F9
wait_frame "after F9" '[ "$frame" = "$paused_at" ]'

# Rewind: play on for a while, then hold Backspace until the window shows a
# frame well before where it was; on release the game goes on from there.
xdotool key p
wait_frame "played on before rewinding" '[ "$frame" -gt $((moved_to + 200)) ]'; before=$frame
xdotool keydown BackSpace
wait_frame "while rewinding" '[ "$frame" -lt $((before - 60)) ]'; back=$frame
xdotool keyup BackSpace
wait_frame "after rewinding" '[ "$frame" -gt $((back + 30)) ]'; after=$frame

# Fast-forward: Tab held in short bursts until the window is 300 frames on
# (held through the looks, the game could run past the reference run before
# a slow look is done). That the frames ran unthrottled is what the program
# counts and reports at its end ("fast-forwarded N frames" apart from the
# paced ones), not a rate measured here against the clock.
from=$after
for _ in $(seq 60); do
  xdotool keydown Tab
  sleep 0.3
  xdotool keyup Tab
  shown "after Tab"; to=$frame
  [ "$to" -gt $((from + 300)) ] && break
done
[ "$to" -gt $((from + 300)) ] || fail "with Tab held now and then the window went from frame $from only to $to"

quit_on_escape ""
fast=$(grep -oE 'fast-forwarded [0-9]+ frames' "$work/stderr.txt" | grep -oE '[0-9]+')
[ -n "$fast" ] || fail "the pace line does not count the fast frames apart"
[ "$fast" -ge 100 ] || fail "with Tab held the window went from frame $from to $to, but only $fast frames ran fast"
echo "comfort keys passed: pause held frame $paused_at, F9 brought it back, rewind went from $before to $back," \
     "Tab went from $from to $to with $fast frames run fast"
