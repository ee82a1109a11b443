#!/usr/bin/env bash
# The program's pace over twenty seconds on a virtual X display, with the
# sound going to a file: from the "frames: " line it writes at exit, the
# frames run plus the frames given up to restarts of the grid fill the time
# at 55.017 per second within 1 %, the frame rate itself is 55.017 within
# 1 % unless the machine could not keep up (then the figure is printed),
# and the sound taken from the board comes at 55930 / 55.017 samples per
# frame, so 55930 per second, within 1 %. How fast the sound file grew is printed too: SDL's disk
# driver keeps its own, looser time (it sleeps whole milliseconds per
# buffer), and the frame callback drops samples rather than let the queue
# grow when the device plays slower.
#   pacing_test.sh <path of qmch> <ROM set zip>
source "$(dirname "$0")/../xvfb_common.sh"

start_qmch --setup "$(from_origin "$3")"
wid=$(game_window)
sleep 2
size0=$(stat -c %s audio.raw)
t0=$(date +%s.%N)
sleep 20
size1=$(stat -c %s audio.raw)
t1=$(date +%s.%N)
focus_window "$wid"
quit_on_escape " after Escape"

line=$(grep '^frames: ' stderr.txt) || fail "no 'frames: ' line at exit"
echo "$line"
awk -v a="$size0" -v b="$size1" -v t0="$t0" -v t1="$t1" \
  'BEGIN { printf "sound file grew by %.0f samples per second\n", (b - a) / 2 / (t1 - t0) }'
# "frames: F in S s (...), late L, skipped K; ...; sound: N samples (...), ..."
frames=$(echo "$line" | sed -n 's/^frames: \([0-9]*\) in .*/\1/p')
seconds=$(echo "$line" | sed -n 's/^frames: [0-9]* in \([0-9.]*\) s .*/\1/p')
skipped=$(echo "$line" | sed -n 's/.*, skipped \([0-9.]*\);.*/\1/p')
samples=$(echo "$line" | sed -n 's/.*sound: \([0-9]*\) samples.*/\1/p')
[ -n "$frames" ] && [ -n "$seconds" ] && [ -n "$skipped" ] && [ -n "$samples" ] || fail "cannot read: $line"
awk -v frames="$frames" -v seconds="$seconds" -v skipped="$skipped" -v samples="$samples" 'BEGIN {
  grid = (frames + skipped) / seconds
  if (grid < 55.017 * 0.99 || grid > 55.017 * 1.01) { print "FAIL: frames and skipped frames fill " grid " per second"; bad = 1 }
  rate = frames / seconds
  if (rate > 55.017 * 1.01) { print "FAIL: " rate " frames per second, faster than the board"; bad = 1 }
  if (rate < 55.017 * 0.99) {
    if (skipped > 0) print "note: " rate " frames per second: the machine could not keep up (" skipped " frames given up)"
    else { print "FAIL: " rate " frames per second without frames given up"; bad = 1 }
  }
  per_frame = samples / frames
  if (per_frame < 1016.6 * 0.99 || per_frame > 1016.6 * 1.01) { print "FAIL: " per_frame " samples per frame"; bad = 1 }
  sound = samples / seconds
  if (skipped == 0 && (sound < 55930 * 0.99 || sound > 55930 * 1.01)) { print "FAIL: " sound " samples per second"; bad = 1 }
  exit bad
}' || fail "the pace is off"
echo "pacing test passed"
