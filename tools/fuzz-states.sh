#!/usr/bin/env bash
# Runs the state loader's two fuzz targets (built with -DQMCH_FUZZ=ON in
# build-fuzz, see tests/core/fuzz_state.cmake) for a while each and fails on
# anything they find: a crash or sanitizer report, a hang (an input that
# takes more than 20 seconds) or running out of memory. What they find is in
# build-fuzz/fuzz/artifacts/; put it under tests/core/state_fixtures/, where
# the ordinary tests replay it.
#   tools/fuzz-states.sh [seconds each, 60] [build folder, build-fuzz] [--parallel]
# Seeds: the demo states made at build time, the fixtures in the tree and the
# crafted states of the shared reference data when it is there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build-fuzz}
parallel=${3:-}
fuzz=$build/fuzz
mkdir -p "$fuzz/artifacts"
seeds=("$fuzz/seed_states" "$root/tests/core/state_fixtures")
crafted="$root/../shared/testdata/crafted-states"
if [ -d "$crafted" ]; then
  seeds+=("$crafted")
else
  echo "crafted states not found at $crafted: fuzzing from the demo seeds alone"
fi

run() {
  local target=$1
  mkdir -p "$fuzz/corpus_$target"
  # Leaks are not looked for: the machine, its graphics and the compiled
  # game code are start-up allocations that live for the whole process.
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$fuzz/fuzz_state_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$fuzz/artifacts/$target-" \
    "$fuzz/corpus_$target" "${seeds[@]}" >"$fuzz/$target.log" 2>&1
}

status=0
if [ "$parallel" = "--parallel" ]; then
  run decode & a=$!
  run run & b=$!
  wait $a || status=1
  wait $b || status=1
else
  run decode || status=1
  run run || status=1
fi
for target in decode run; do
  echo "== fuzz_state_$target: $(grep -E '^stat::number_of_executed_units' "$fuzz/$target.log" | awk '{print $2}') runs," \
       "$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$fuzz/$target.log" | tail -1)"
done
if [ $status != 0 ]; then
  echo "a fuzz target found something (logs: $fuzz/decode.log, $fuzz/run.log; inputs: $fuzz/artifacts/):"
  grep -hE "^==[0-9]+==ERROR|runtime error|ALARM|out-of-memory|deadly signal" "$fuzz"/*.log | head -20 || true
fi
exit $status
