#!/usr/bin/env bash
# Installs what is missing, builds the project twice (optimised, and with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test of both
# builds through CTest; then builds the state loader's fuzz targets and runs
# each for a minute.
set -euo pipefail
cd "$(dirname "$0")"
. tools/stages.sh
trap stage_summary EXIT
stage "packages"
tools/install-packages.sh
jobs=$(nproc 2>/dev/null || echo 2)

stage "optimised build"
tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage "optimised tests"
ctest --test-dir build --output-on-failure -j "$jobs"

stage "sanitizer build"
tools/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQMCH_SANITIZE=ON -DQMCH_BUILD_BENCH=OFF
stage "sanitizer tests"
# Tests labelled "timing" measure real-time behaviour (frame pacing, sound
# through a sound server) that the sanitizers' slowdown would only distort;
# the code they run is run under the sanitizers by the other program tests.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE timing

# The state loader's fuzz targets: clang with libFuzzer and both sanitizers
# in a tree of their own, each run for a minute from its seed corpus; any
# crash, hang or running out of memory fails the stage (tools/fuzz-states.sh
# says where the input is).
stage "fuzz build"
tools/build.sh build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQMCH_FUZZ=ON -DQMCH_BUILD_TESTS=OFF -DQMCH_BUILD_BENCH=OFF
stage "fuzz states"
tools/fuzz-states.sh 60 build-fuzz

# The Windows build (tools/build-windows.sh) is tested when it is there: its
# programs run under Wine.
if [ -f build-win/qmch/CTestTestfile.cmake ]; then
  stage "windows tests, under Wine"
  cmake --build build-win/qmch -- --quiet | { grep -v "^ninja: no work to do.$" || true; }
  # Wine's windows appear late now and then on a busy machine (a message box
  # logged but not on the display within a minute): a failed test runs once
  # more before it counts.
  ctest --test-dir build-win/qmch --output-on-failure -j "$jobs" --repeat until-pass:2
else
  echo "== windows build: skipped (none in build-win/; tools/build-windows.sh makes it)"
fi
