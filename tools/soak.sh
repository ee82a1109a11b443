#!/usr/bin/env bash
# Soak run: the real program on a virtual display for a long time (default
# ten minutes) with a replayed input pattern (coin, start, steering and
# firing in a fixed cycle), its sound played through a private PulseAudio
# server (tools/pulse-server.sh) and recorded from the sink's monitor, then
# a report of what a player would notice:
#   - sound: gaps a listener hears (runs of digital silence of 0.5 ms or
#     more in the recording) per minute, the program's own counts (steering
#     ratio range, times the queue ran dry, frames dropped) and the latency
#   - frames: how many ran, at what rate, how many were late or given up
#   - memory: resident size after the start-up and at the end (growth)
#   - CPU: seconds and share of one core used by each thread
#   tools/soak.sh [seconds] [build folder]
# Needs the build (tools/build.sh build) and the demo set (build/demo/qmch.zip).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" != "--inside" ]; then
  seconds=${1:-600}
  build=$(cd "${2:-$root/build}" && pwd)
  [ -x "$build/qmch" ] || { echo "no program at $build/qmch: build first" >&2; exit 1; }
  [ -f "$build/demo/qmch.zip" ] || { echo "no demo set at $build/demo/qmch.zip" >&2; exit 1; }
  exec xvfb-run -a -n $((200 + RANDOM % 700)) -s "-screen 0 1280x1024x24" "$0" --inside "$seconds" "$build"
fi
seconds=$2
build=$3

work=$(mktemp -d)
pid=""
feeder=""
source "$root/tools/pulse-server.sh"
trap '[ -n "$feeder" ] && kill "$feeder" 2>/dev/null; [ -n "$pid" ] && kill "$pid" 2>/dev/null; pulse_stop; rm -rf "$work"' EXIT
cp "$build/qmch" "$work/qmch"
cd "$work"
pulse_start "$work/pulse" || exit 1
pulse_record "$work/monitor.raw"

./qmch --setup "$build/demo/qmch.zip" >stderr.txt 2>&1 &
pid=$!
source "$root/tools/game-window.sh"
wid=$(find_game_window "$pid" 120) || { cat stderr.txt >&2; echo "no game window" >&2; exit 1; }
xdotool windowfocus "$wid" 2>/dev/null || true

# Per-thread CPU ticks (utime + stime), one "name/id ticks" line per thread.
thread_ticks() {
  for t in /proc/"$pid"/task/*; do
    local name stat
    name=$(cat "$t/comm" 2>/dev/null) || continue
    stat=$(cat "$t/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    set -- $stat
    echo "${name// /_}/${t##*/} $(( ${12} + ${13} ))"
  done
}
rss_kb() { awk '/^VmRSS:/ {print $2}' /proc/"$pid"/status; }

# The input pattern: coin and start, then steer and fire in a cycle.
(
  while :; do
    for step in "5" "1" "Left:1.5" "x" "Right:2" "z" "Up:0.7" "c" "Down:0.7" "x"; do
      key=${step%%:*}
      hold=${step#*:}
      [ "$hold" = "$step" ] && hold=0.1
      xdotool keydown --window "$wid" "$key" 2>/dev/null || xdotool keydown "$key"
      sleep "$hold"
      xdotool keyup --window "$wid" "$key" 2>/dev/null || xdotool keyup "$key"
      sleep 0.4
    done
  done
) &
feeder=$!

sleep 10 # start-up settled
hz=$(getconf CLK_TCK)
rss_start=$(rss_kb)
ticks_start=$(thread_ticks)
t_start=$(date +%s.%N)
echo "soak: running ${seconds} s (resident at start ${rss_start} kB)"
elapsed=0
while [ "$elapsed" -lt "$seconds" ]; do
  sleep 60 & wait $!
  elapsed=$((elapsed + 60))
  [ "$elapsed" -gt "$seconds" ] && elapsed=$seconds
  kill -0 "$pid" 2>/dev/null || { cat stderr.txt >&2; echo "the program ended early" >&2; exit 1; }
  echo "soak: ${elapsed} s, resident $(rss_kb) kB"
  [ -z "${latency:-}" ] && latency=$(pulse_latency)
done
t_end=$(date +%s.%N)
rss_end=$(rss_kb)
ticks_end=$(thread_ticks)
kill "$feeder" 2>/dev/null || true
feeder=""

xdotool key --window "$wid" Escape 2>/dev/null || true
xdotool windowfocus "$wid" key Escape 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid" || true
pid=""
pulse_stop

span=$(awk -v a="$t_start" -v b="$t_end" 'BEGIN { printf "%.3f", b - a }')
echo "== soak report (${span} s measured after a 10 s start)"
grep '^frames: ' stderr.txt || echo "no frames line on standard error"
# The pace of the presents (goal with sync = board and no vertical sync: a
# standard deviation of at most 0.5 ms) and the input latency of the keys
# the pattern pressed, apart from the long line; and the machine's load.
grep '^frames: ' stderr.txt | tr ';' '\n' | sed -n 's/^ *\(present to present .*\|input latency .*\|frame delay .*\)/pacing: \1/p'
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -x "$build/qmch-audio-check" ]; then
  "$build/qmch-audio-check" --recording monitor.raw --rate "$PULSE_RATE" || echo "the recording could not be checked"
else
  echo "no $build/qmch-audio-check: the recording was not checked"
fi
queue_ms=$(grep '^frames: ' stderr.txt | sed -n 's/.*queue \([0-9.]*\) ms on average.*/\1/p')
pulse_latency_line "${queue_ms:-0}" "${latency:-0}"
echo "memory: resident ${rss_start} kB at start, ${rss_end} kB at the end, growth $((rss_end - rss_start)) kB"
echo "CPU per thread (share of one core over the measured span):"
join <(echo "$ticks_start" | sort) <(echo "$ticks_end" | sort) |
  awk -v hz="$hz" -v s="$span" '{ d = ($3 - $2) / hz; printf "  %-16s %8.2f s  %6.2f%%\n", $1, d, 100 * d / s }'
