#!/usr/bin/env bash
# Whole-board speed on the demo set: frames per second of the headless runner,
# recompiled and interpreted, as a multiple of real time (55.017 frames a
# second), the peak memory of the run, and where the time goes (instruction
# counts from callgrind, steady on a busy machine).
#   bench/board_bench.sh [build folder] [frames]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
frames=${2:-3000}
runner=$build/qmch-headless
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
assets=$work/assets
"$runner" --assets "$assets" --setup "$build/demo/qmch.zip" --frames 1 >/dev/null

echo "== whole board, $frames frames (wall clock; CPU time in brackets)"
for mode in recompiled interpreted; do
  flag=; [ $mode = interpreted ] && flag=--interpret
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$runner" --assets "$assets" --frames "$frames" $flag >"$work/out"
  read -r user sys peak <"$work/time"
  printf '%-12s %s  [%.2f s CPU, peak memory %.1f MB]\n' "$mode" "$(tail -n 1 "$work/out")" \
    "$(awk "BEGIN { print $user + $sys }")" "$(awk "BEGIN { print $peak / 1024 }")"
done

# Inclusive instruction counts of the parts, over the frames after start-up.
profile_frames=300
echo "== where the time goes (callgrind, $profile_frames frames, recompiled)"
valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$runner" --assets "$assets" \
  --frames "$profile_frames" >/dev/null 2>&1
callgrind_annotate --inclusive=yes --threshold=100 "$work/cg" 2>/dev/null >"$work/annotate"
count() { # inclusive Ir of the first function whose name matches, or 0
  awk -v pat="$1" '$0 ~ pat { gsub(",", "", $1); print $1; found = 1; exit } END { if (!found) print 0 }' \
    "$work/annotate"
}
run=$(count ':machine_run\(')
sync=$(count ':board_sync\(')
mcu=$(( $(count ':mcu_step\(') + $(count ':mcu_skip_idle\(') ))
sound=$(count ':sound_advance\(')
line=$(count ':video_render_line\(')
start=$(count ':video_frame_start\(')
frame_cb=$(count 'each_frame')
video=$((line + start))
own=$((sync - mcu - sound - video - frame_cb))
v30=$((run - sync))
share() { awk -v name="$1" -v part="$2" -v run="$run" -v n="$profile_frames" \
  'BEGIN { printf "  %-22s %6.1f%%  %8.0f instructions a frame\n", name, 100 * part / run, part / n }'; }
share "V30 (code + runtime)" "$v30"
share "8751" "$mcu"
share "sound board" "$sound"
share "video" "$video"
share "sync bookkeeping" "$own"
share "frame callback (files)" "$frame_cb"
awk -v run="$run" -v n="$profile_frames" \
  'BEGIN { printf "  %-22s %8.0f instructions a frame\n", "whole board", run / n }'
