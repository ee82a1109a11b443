#!/usr/bin/env bash
# Runs the game for a few seconds on a virtual display and saves what it
# shows: one screenshot per second (frame-N.png) and the sound it played
# (audio.raw: signed 16-bit mono samples at 55930 Hz, and the same as
# audio.wav).
#   tools/play-headless.sh <output folder> [arguments for qmch...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" != "--inside" ]; then
  out=$(mkdir -p "$1" && cd "$1" && pwd); shift
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --inside "$out" "$@"
fi
out=$2; shift 2
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$out/audio.raw"
"$root/build/qmch" "$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
source "$root/tools/game-window.sh"
wid=$(find_game_window "$pid" 300) || { echo "no game window appeared (or the game ended first)" >&2; exit 1; }
for n in 1 2 3 4 5; do
  sleep 1
  import -window "$wid" "$out/frame-$n.png"
done
xdotool windowfocus "$wid" key Escape || true
wait "$pid" || true
# The same sound as a WAV file that any player opens.
python3 - "$out/audio.raw" "$out/audio.wav" <<'PY'
import sys, wave
with open(sys.argv[1], 'rb') as f:
    data = f.read()
with wave.open(sys.argv[2], 'wb') as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(55930)
    w.writeframes(data[:len(data) // 2 * 2])
PY
echo "Saved $(ls "$out"/frame-*.png | wc -l) screenshots and the sound (audio.wav) to $out/"
