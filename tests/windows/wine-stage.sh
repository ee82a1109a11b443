#!/usr/bin/env bash
# The test stage of the Windows build (test.sh): brings the cross-build up
# to date and runs its tests under Wine, each test program once.
#   tests/windows/wine-stage.sh <windows build folder> <jobs>
# Everything Wine shows goes to a virtual display of the stage's own, never
# to the player's screen (the tests that look at windows start displays of
# their own within it); Wine's crash dialog is off in the test prefix
# (tools/windows/wine-run.sh); and at the end the stage ends the prefix's
# wineserver, which takes Wine's service processes with it.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "$1")
jobs=${2:-2}
build=$out/qmch
prefix=$(sed -n 's/^QMCH_WINEPREFIX:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
export QMCH_WINEPREFIX=${prefix:-$out/wine}
wine_run=$root/tools/windows/wine-run.sh
trap '"$wine_run" --new-server' EXIT

cmake --build "$build" -- --quiet | { grep -v "^ninja: no work to do.$" || true; }
[ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
# A server left from an earlier run may hold a display that is gone, or
# the player's own.
"$wine_run" --new-server
# Wine's windows appear late now and then on a busy machine (a message box
# logged but not on the display within a minute): a failed test runs once
# more before it counts.
xvfb-run -a -n $((200 + RANDOM % 700)) -s "-noreset -screen 0 1280x1024x24" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2
