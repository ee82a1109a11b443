#!/usr/bin/env bash
# The real program started where there is no display at all (no X11 or
# Wayland session, no video driver asked for): it says so and ends with
# exit code 1 at once, instead of running unseen on SDL's offscreen driver.
#   no_display_test.sh <path of qmch>
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/qmch"
cd "$work"
timeout 30 env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy ./qmch >out.txt 2>&1
code=$?
cat out.txt
[ "$code" -eq 124 ] && { echo "FAIL: still running after 30 s without a display" >&2; exit 1; }
[ "$code" -eq 1 ] || { echo "FAIL: exit code $code, expected 1" >&2; exit 1; }
grep -q '^no display: ' out.txt || { echo "FAIL: no 'no display: ' line" >&2; exit 1; }
[ ! -e qmch.ini ] || { echo "FAIL: settings were written although the game never started" >&2; exit 1; }
echo "no-display test passed"
