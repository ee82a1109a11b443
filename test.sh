#!/usr/bin/env bash
# Installs what is missing, builds the project twice (optimised, and with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test of both
# builds through CTest, then builds the state loader's fuzz targets and runs
# each for a minute. Every stage runs even when one before it failed
# (the tests of a build that failed are skipped); the run ends with the
# table of stages and their results, and exits non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")"
. tools/stages.sh
trap 'stage_summary; exit $?' EXIT
jobs=$(nproc 2>/dev/null || echo 2)

run_stage "packages" tools/install-packages.sh
run_stage "optimised build" tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_stage "optimised tests" --after "optimised build" ctest --test-dir build --output-on-failure -j "$jobs"

run_stage "sanitizer build" tools/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQMCH_SANITIZE=ON -DQMCH_BUILD_BENCH=OFF
# Tests labelled "timing" measure real-time behaviour (frame pacing, sound
# through a sound server) that the sanitizers' slowdown would only distort;
# the code they run is run under the sanitizers by the other program tests.
run_stage "sanitizer tests" --after "sanitizer build" \
  env ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE timing

# The state loader's fuzz targets: clang with libFuzzer and both sanitizers
# in a tree of their own, each run for a minute from its seed corpus; any
# crash, hang or running out of memory fails the stage (tools/fuzz-states.sh
# says where the input is).
run_stage "fuzz build" tools/build.sh build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQMCH_FUZZ=ON -DQMCH_BUILD_TESTS=OFF -DQMCH_BUILD_BENCH=OFF
run_stage "fuzz states" --after "fuzz build" tools/fuzz-states.sh 60 build-fuzz

# The Windows build (tools/build-windows.sh) is tested when it is there: its
# programs run under Wine (tests/windows/wine-stage.sh).
if [ -f build-win/qmch/CTestTestfile.cmake ]; then
  run_stage "windows tests, under Wine" tests/windows/wine-stage.sh build-win "$jobs"
else
  echo "== windows build: skipped (none in build-win/; tools/build-windows.sh makes it)"
fi
