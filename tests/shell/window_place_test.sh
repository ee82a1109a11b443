#!/usr/bin/env bash
# The first window on the player's screen: sized first, then centred in the
# usable area, so that all of it, its frame included, is on screen. Tried
# on virtual displays of 1920 x 1080 and 2560 x 1440, each bare and with a
# window manager (openbox, which draws a title bar and borders), with the
# window's default size setting (the largest whole multiple that fits).
#   window_place_test.sh <path of qmch> <ROM set zip>
set -u
if [ "${1:-}" = "--display" ]; then
  # One case, run under xvfb-run: $2 the screen size, $3 "bare" or "openbox".
  size=$2 wm=$3
  source "$(dirname "$0")/../../tools/game-window.sh"
  wm_pid=""
  trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null' EXIT
  fail() { echo "FAIL ($size, $wm): $*" >&2; sed 's/^/  program: /' stderr.txt >&2; exit 1; }
  if [ "$wm" = openbox ]; then
    # Its default look (title bar and borders), whatever the user's own is.
    XDG_CONFIG_HOME=$PWD openbox >/dev/null 2>&1 &
    wm_pid=$!
    for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
  fi
  screen_w=${size%x*} screen_h=${size#*x}
  SDL_AUDIODRIVER=dummy ./qmch "${@:4}" >stderr.txt 2>&1 &
  pid=$!
  wid=$(find_game_window "$pid" 120) || fail "no game window appeared"
  # The window manager adds its frame a moment after the window shows, and
  # the program then looks again: wait until the frame is known and the
  # whole is on screen (judged by the window's own geometry, not by time).
  for i in $(seq 100); do
    # The inside's place on the screen (xwininfo's absolute corner; xdotool
    # reports a reparented window's place relative to its frame).
    geometry=$(xwininfo -id "$wid" 2>/dev/null)
    X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$geometry")
    Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$geometry")
    WIDTH=$(sed -n 's/.*Width: *//p' <<<"$geometry")
    HEIGHT=$(sed -n 's/.*Height: *//p' <<<"$geometry")
    left=0 right=0 top=0 bottom=0
    extents=$(xprop -id "$wid" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
    [ -n "$extents" ] && IFS=, read -r left right top bottom <<<"$extents"
    if [ "$wm" = bare ] || [ -n "$extents" ]; then
      inside=$(( X - left >= 0 && Y - top >= 0 && X + WIDTH + right <= screen_w && Y + HEIGHT + bottom <= screen_h ))
      [ "$inside" = 1 ] && break
    fi
    sleep 0.1
  done
  what="window ${WIDTH}x${HEIGHT} at +$X+$Y, frame $left,$right,$top,$bottom, on ${size}"
  [ "$inside" = 1 ] || fail "part of the window is off screen: $what"
  # The largest whole multiple of 384 x 256 that fits with a frame.
  scale=$(( (screen_h - 48) / 256 < (screen_w - 16) / 384 ? (screen_h - 48) / 256 : (screen_w - 16) / 384 ))
  [ "$WIDTH" -eq $((384 * scale)) ] && [ "$HEIGHT" -eq $((256 * scale)) ] || fail "not ${scale} times the picture: $what"
  # Centred: the free space on either side differs by a few pixels at most.
  gap_l=$((X - left)) gap_r=$((screen_w - X - WIDTH - right))
  gap_t=$((Y - top)) gap_b=$((screen_h - Y - HEIGHT - bottom))
  [ $((gap_l - gap_r)) -le 2 ] && [ $((gap_r - gap_l)) -le 2 ] || fail "not centred across: $what"
  [ $((gap_t - gap_b)) -le 48 ] && [ $((gap_b - gap_t)) -le 48 ] || fail "not centred down: $what"
  echo "$what"
  exit 0
fi

command -v openbox >/dev/null || { echo "FAIL: openbox is missing (tools/install-packages.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
zip=$(realpath "$2")
cp "$1" "$work/qmch"
cd "$work"
setup=(--setup "$zip") # the first case imports the set, the others find it there
for size in 1920x1080 2560x1440; do
  for wm in bare openbox; do
    xvfb-run -a -n $((200 + RANDOM % 700)) -s "-screen 0 ${size}x24" "$script" --display "$size" "$wm" "${setup[@]}" ||
      exit 1
    setup=()
  done
done
echo "window placement test passed"
