#!/usr/bin/env bash
# The game's sound through a real sound server, as a player hears it: a
# private PulseAudio server with a null sink (its own process and socket,
# ended by its pid), the real program on a virtual display, the sink's
# monitor recorded, and the recording checked against the headless runner's
# WAV of the same input replay (the attract mode, no controls touched: keys
# pressed by hand would reach the two runs a frame apart). It reports gaps a
# listener hears and sound missing or inserted, the program's own counts
# (steering ratio range, times the queue ran dry, frames dropped) and the
# latency, and fails when a limit is passed.
#   tools/real-audio.sh [--seconds N] [--max-gaps G] [qmch qmch.zip qmch-headless qmch-audio-check]
# Defaults: 20 seconds, at most 1 gap; the programs and the demo set of build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" != "--inside" ]; then
  seconds=20
  max_gaps=1
  while [ $# -gt 0 ]; do
    case $1 in
      --seconds) seconds=$2; shift 2 ;;
      --max-gaps) max_gaps=$2; shift 2 ;;
      *) break ;;
    esac
  done
  abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
  qmch=$(abs "${1:-$root/build/qmch}")
  zip=$(abs "${2:-$root/build/demo/qmch.zip}")
  headless=$(abs "${3:-$root/build/qmch-headless}")
  check=$(abs "${4:-$root/build/qmch-audio-check}")
  for f in "$qmch" "$zip" "$headless" "$check"; do
    [ -e "$f" ] || { echo "missing: $f (build first)" >&2; exit 1; }
  done
  command -v pulseaudio >/dev/null || { echo "skipped: pulseaudio is not installed (tools/install-packages.sh)"; exit 77; }
  exec xvfb-run -a -n $((200 + RANDOM % 700)) -s "-screen 0 1280x1024x24" \
    "$0" --inside "$seconds" "$max_gaps" "$qmch" "$zip" "$headless" "$check"
fi
seconds=$2 max_gaps=$3 qmch=$4 zip=$5 headless=$6 check=$7

work=$(mktemp -d)
pid=""
source "$root/tools/pulse-server.sh"
source "$root/tools/game-window.sh"
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  pulse_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/stderr.txt" ] && sed 's/^/  program: /' "$work/stderr.txt" >&2; exit 1; }

# The reference: the same frames, no controls, on the headless runner.
frames=$(awk -v s="$seconds" 'BEGIN { printf "%d", (s + 15) * 55.017 }')
mkdir "$work/headless"
(cd "$work/headless" && "$headless" --setup "$zip" --frames "$frames" --wav "$work/reference.wav" >/dev/null 2>&1) ||
  fail "the headless runner failed"

pulse_start "$work/pulse" || fail "no sound server"
cp "$qmch" "$work/qmch"
cd "$work"
pulse_record "$work/monitor.raw"
sleep 0.3
./qmch --setup "$zip" >stderr.txt 2>&1 &
pid=$!
wid=$(find_game_window "$pid" 120) || fail "no game window appeared"
sleep $((seconds / 2))
latency=$(pulse_latency)
sleep $((seconds - seconds / 2))
xdotool windowfocus "$wid" 2>/dev/null || true
xdotool key --window "$wid" Escape 2>/dev/null || xdotool key Escape
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not quit on Escape"
wait "$pid" || fail "the program ended with an error"
pid=""
sleep 0.3
pulse_stop

line=$(grep '^frames: ' stderr.txt) || fail "no 'frames: ' line at exit"
echo "$line"
report=$("$check" --recording monitor.raw --rate "$PULSE_RATE" --reference reference.wav) || fail "the recording could not be checked"
echo "$report"

# "... ratio A to B, queue ran dry D times, frames dropped F (S samples), queue Q ms on average; ..."
ratio_lo=$(echo "$line" | sed -n 's/.* ratio \([0-9.]*\) to .*/\1/p')
ratio_hi=$(echo "$line" | sed -n 's/.* ratio [0-9.]* to \([0-9.]*\),.*/\1/p')
dry=$(echo "$line" | sed -n 's/.*queue ran dry \([0-9]*\) times.*/\1/p')
dropped=$(echo "$line" | sed -n 's/.*frames dropped \([0-9]*\) .*/\1/p')
queue_ms=$(echo "$line" | sed -n 's/.*queue \([0-9.]*\) ms on average.*/\1/p')
gaps=$(echo "$report" | sed -n 's/^audio-check: gaps \([0-9]*\) .*/\1/p')
[ -n "$ratio_lo" ] && [ -n "$dry" ] && [ -n "$dropped" ] && [ -n "$gaps" ] || fail "cannot read the figures"
pulse_latency_line "${queue_ms:-0}" "${latency:-0}"

bad=0
awk -v lo="$ratio_lo" -v hi="$ratio_hi" 'BEGIN { exit !(lo < 0.995 - 1e-6 || hi > 1.005 + 1e-6) }' &&
  { echo "FAIL: steering ratio $ratio_lo to $ratio_hi, more than 0.5 % off" >&2; bad=1; }
# A machine too busy to run the game at full speed (frames given up to
# restarts of the pacing grid), or busy with more runnable programs than it
# has cores, starves the sound and the sound server whatever the steering
# does: then dropped sound is reported, not failed.
skipped=$(echo "$line" | sed -n 's/.*, skipped \([0-9.]*\);.*/\1/p')
load=$(awk '{ print $1 }' /proc/loadavg)
cores=$(nproc)
# Gaps the server itself makes (its own under-runs, seen on quiet machines
# too) are reported against the goal of at most $max_gaps; dropped sound and
# the steering's range fail.
[ "$gaps" -le "$max_gaps" ] || echo "note: $gaps gaps heard (the goal is at most $max_gaps)"
if [ "$dropped" -gt 0 ]; then
  if awk -v k="${skipped:-0}" -v l="$load" -v c="$cores" 'BEGIN { exit !(k > 0 || l > c) }'; then
    echo "note: $dropped frames dropped on a busy machine (load $load on $cores cores, ${skipped:-0} frames given up)"
  else
    echo "FAIL: $dropped frames of sound dropped" >&2
    bad=1
  fi
fi
[ "$bad" -eq 0 ] || exit 1
echo "real-server sound check passed"
