#!/usr/bin/env bash
# The real program started where there is no display at all (no X11 or
# Wayland session, no video driver asked for): it says so and ends with
# exit code 1 at once, instead of running unseen on SDL's offscreen driver.
# Its own line comes first: no library's complaint (the Wayland library's
# about XDG_RUNTIME_DIR, in a bare session without one) before it.
#   no_display_test.sh <path of qmch>
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/qmch"
cd "$work"
mkdir runtime && chmod 700 runtime
for runtime in "" "$work/runtime"; do
  what="XDG_RUNTIME_DIR=${runtime:-(unset)}"
  if [ -n "$runtime" ]; then set_runtime=(XDG_RUNTIME_DIR="$runtime"); else set_runtime=(-u XDG_RUNTIME_DIR); fi
  timeout 30 env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${set_runtime[@]}" SDL_AUDIODRIVER=dummy \
    ./qmch >out.txt 2>&1
  code=$?
  cat out.txt
  [ "$code" -eq 124 ] && { echo "FAIL ($what): still running after 30 s without a display" >&2; exit 1; }
  [ "$code" -eq 1 ] || { echo "FAIL ($what): exit code $code, expected 1" >&2; exit 1; }
  head -n 1 out.txt | grep -q '^no display: ' || { echo "FAIL ($what): the first line is not 'no display: '" >&2; exit 1; }
  [ "$(wc -l <out.txt)" -eq 1 ] || { echo "FAIL ($what): more than the one line" >&2; exit 1; }
  [ ! -e qmch.ini ] || { echo "FAIL ($what): settings were written although the game never started" >&2; exit 1; }
done
echo "no-display test passed"
