#!/usr/bin/env bash
# Whole-board speed on the demo set: the attract mode and a played game
# (bench/game_input.txt), each as a multiple of real time (55.017 frames a
# second) by the wall clock and by the CPU time the run used, with the peak
# memory; then where the host instructions go (callgrind counts, steady
# however loaded the machine is, unlike CPU time, which on a shared host
# still moves by half from run to run): the board's parts a frame, the
# YM2151 engine a sample (a busy 8-channel chip, and the register writes the
# game makes in a run like the profiled one) and the renderer a pixel.
#   bench/board_bench.sh [build folder] [frames] [profiled frames]
# Callgrind runs some fifty times slower than the board itself: a few hundred
# profiled frames make a quick check, the default 3000 the figures to report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
frames=${2:-3000}
profile_frames=${3:-3000}
runner=$build/qmch-headless
game_input=$root/bench/game_input.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
assets=$work/assets
"$runner" --assets "$assets" --setup "$build/demo/qmch.zip" --frames 1 >/dev/null

echo "== whole board, $frames frames (the runner's last line; CPU time and peak memory from the system)"
run_timed() { # name, runner arguments...
  local name=$1; shift
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$runner" --assets "$assets" --frames "$frames" "$@" >"$work/out"
  read -r user sys peak <"$work/time"
  printf '%-24s %s\n%-24s [process: %.2f s CPU with start-up, peak memory %.1f MB]\n' "$name" \
    "$(tail -n 1 "$work/out")" "" "$(awk "BEGIN { print $user + $sys }")" "$(awk "BEGIN { print $peak / 1024 }")"
}
run_timed "attract, recompiled"
run_timed "game, recompiled" --input "$game_input"
run_timed "attract, interpreted" --interpret

# Where the profiled frames go. The whole board is the runner's frame loop:
# machine_run_frame and the frame callback, which in these runs writes no
# file but takes the frame's sound from the ring, and with it runs the time
# the idle sound CPU put off. The parts are the instructions spent in each
# part's own source files (callgrind's exclusive counts), so nothing is
# counted twice whoever calls whom; start-up (import check, recompilation)
# falls outside the frame loop.
count() { # file, pattern: inclusive Ir of the first function whose name matches, or 0
  awk -v pat="$2" '$0 ~ pat { gsub(",", "", $1); print $1; found = 1; exit } END { if (!found) print 0 }' "$1"
}
calls() { # file, pattern: how often the first matching function was called, or 0
  grep -E "$2" "$1" | grep -oE '\(([0-9,]+)x\)' | head -n 1 | tr -d '(),x' || echo 0
}
own() { # file, pattern: exclusive Ir of every function whose file:name matches
  awk -v pat="$2" '$2 ~ /^\(/ && $0 ~ pat { gsub(",", "", $1); sum += $1 } END { printf "%.0f\n", sum }' "$1"
}
profile() { # name, runner arguments...
  local name=$1; shift
  # The register writes for the FM benchmark come from a run of their own:
  # writing them out is no part of a frame's cost.
  "$runner" --assets "$assets" --frames "$profile_frames" --ym-log "$work/ym-$name.txt" "$@" >/dev/null 2>&1
  valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$runner" --assets "$assets" \
    --frames "$profile_frames" "$@" >/dev/null 2>&1
  callgrind_annotate --inclusive=yes --threshold=100 "$work/cg" 2>/dev/null >"$work/annotate"
  callgrind_annotate --inclusive=yes --threshold=100 --tree=caller "$work/cg" 2>/dev/null >"$work/tree"
  callgrind_annotate --auto=no --threshold=100 "$work/cg" 2>/dev/null >"$work/self"
  local a=$work/annotate o=$work/self
  local run v30 mcu ym z80 board video sync rest line samples
  run=$(count "$a" ':headless_run\(')
  v30=$(own "$o" '/runtime/|\?\?\?:0x') # the runtime and the recompiled code
  mcu=$(own "$o" '/board/mcu')
  ym=$(own "$o" '/board/(opm|ym)\.cpp|emmintrin\.h:opm_')
  z80=$(own "$o" '/board/z80\.cpp')
  board=$(own "$o" '/board/sound_board\.cpp')
  video=$(own "$o" '/board/video')
  sync=$(own "$o" '/board/(sync|machine)\.cpp')
  rest=$((run - v30 - mcu - ym - z80 - board - video - sync))
  line=$(count "$a" ':video_render_line\(')
  samples=$(calls "$work/tree" '=> .*:ym_generate\(')
  echo "== where the time goes: $name (callgrind, $profile_frames frames, recompiled)"
  share() { awk -v name="$1" -v part="$2" -v run="$run" -v n="$profile_frames" \
    'BEGIN { printf "  %-24s %6.1f%%  %9.0f instructions a frame\n", name, 100 * part / run, part / n }'; }
  share "V30 (code + runtime)" "$v30"
  share "8751" "$mcu"
  share "sound board" "$((ym + z80 + board))"
  share "  of it YM2151" "$ym"
  share "  of it Z80" "$z80"
  share "  of it loop and mixer" "$board"
  share "video" "$video"
  share "sync" "$sync"
  share "the rest (ring, library)" "$rest"
  awk -v run="$run" -v n="$profile_frames" \
    'BEGIN { printf "  %-24s %9.0f instructions a frame, %.0f microseconds a frame at 100x real time\n", "whole board", run / n, 1e6 / 55.017 / 100 }'
  awk -v ym="$(count "$a" ':ym_generate\(')" -v s="$samples" 'BEGIN { if (s > 0) printf "  %-24s %9.0f instructions a sample (%d samples)\n", "YM2151 in the board", ym / s, s }'
  awk -v line="$line" -v n="$profile_frames" \
    'BEGIN { printf "  %-24s %9.2f instructions a pixel (384 x 256 a frame)\n", "renderer", line / n / (384 * 256) }'
}
profile attract
profile game --input "$game_input"

# The engine alone: the busy benchmark chip and the game's register traffic,
# as many samples as the profiled game made.
opm=$build/opm_bench
if [ -x "$opm" ]; then
  echo "== YM2151 engine alone (callgrind; ym_generate and ym_write, inclusive, a sample)"
  per_sample() { # name, samples, busy|game, other opm_bench arguments...
    local name=$1 n=$2 kind=$3; shift 3
    valgrind --tool=callgrind --callgrind-out-file="$work/cg-opm" "$opm" "$@" --samples "$n" "$kind" >/dev/null 2>&1
    callgrind_annotate --inclusive=yes "$work/cg-opm" 2>/dev/null >"$work/annotate-opm"
    local gen wr
    gen=$(count "$work/annotate-opm" ':ym_generate\(')
    wr=$(count "$work/annotate-opm" ':ym_write\(')
    awk -v name="$name" -v n="$n" -v i=$((gen + wr)) \
      'BEGIN { printf "  %-24s %9.0f instructions a sample (%d samples)\n", name, i / n, n }'
  }
  per_sample "busy 8 channels" 200000 busy
  n=$(tail -n 1 "$work/ym-game.txt" | cut -d' ' -f1)
  per_sample "the game's traffic" "$n" game --ym-log "$work/ym-game.txt"
fi
