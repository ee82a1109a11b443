#!/usr/bin/env bash
# F12 and F1 in the real program on a virtual display: F12 writes the
# picture of the frame it names into screenshots/ beside the program, the
# same pixels the headless runner draws for that frame; a second F12 takes
# the next number. F1 lays the key list over the picture (darker, with the
# text) until any key is pressed, and the screenshot under it stays clean.
#   screenshot_test.sh <path of qmch> <ROM set zip> <path of qmch-headless>
source "$(dirname "$0")/../xvfb_common.sh"
headless=$(from_origin "$4")
check="$(dirname "$(from_origin "$0")")/screen_check.py"

start_qmch --setup "$(from_origin "$3")"
wid=$(game_window)
focus_window "$wid"
sleep 2

# Waits for the n-th "screenshot: <path> (frame N)" line; sets $shot_path, $shot_frame.
wait_for_screenshot() {
  local n=$1 line=""
  for _ in $(seq 100); do
    line=$(grep '^screenshot: ' stderr.txt | sed -n "${n}p")
    [ -n "$line" ] && break
    sleep 0.1
  done
  [ -n "$line" ] || fail "no screenshot line after F12 number $n"
  shot_path=$(echo "$line" | sed -E 's/^screenshot: (.*) \(frame [0-9]+\)$/\1/')
  shot_frame=$(echo "$line" | sed -E 's/.*\(frame ([0-9]+)\)$/\1/')
}

xdotool key F12
wait_for_screenshot 1
[ "$shot_path" = "$work/screenshots/qmch-0001.png" ] || fail "first screenshot went to $shot_path"
first_frame=$shot_frame
xdotool key F1
# The window with the key list over it, looked at until the list's heading
# is drawn.
convert screenshots/qmch-0001.png -depth 8 plain1.ppm
for _ in $(seq 60); do
  import -window "$wid" -depth 8 ppm:help.ppm || fail "no window picture with the key list"
  heading=$(python3 "$check" darker help.ppm plain1.ppm | sed -n 's/.*; \([0-9]*\) heading pixels/\1/p')
  [ "${heading:-0}" -gt 50 ] && break
  sleep 0.5
done
xdotool key F12   # closes the key list only
sleep 0.5
xdotool key F12
wait_for_screenshot 2
[ "$shot_path" = "$work/screenshots/qmch-0002.png" ] || fail "second screenshot went to $shot_path"
[ "$(ls screenshots)" = "$(printf 'qmch-0001.png\nqmch-0002.png')" ] || fail "screenshots/ holds: $(ls screenshots)"

quit_on_escape " after Escape"

# The runner's pictures of the same frames, compared pixel by pixel.
last=$((shot_frame > first_frame ? shot_frame : first_frame))
"$headless" --assets "$work/assets/qmch" --frames "$last" --png "$first_frame,$shot_frame" --out "$work/ref" \
  >/dev/null 2>&1 || fail "the headless runner failed"
for pair in "0001 $first_frame" "0002 $shot_frame"; do
  set -- $pair
  ref=$(printf 'ref/frame-%06d.png' "$2")
  [ "$(identify -format '%wx%h' "screenshots/qmch-$1.png")" = "384x256" ] || fail "qmch-$1.png is not 384x256"
  diff=$(compare -metric AE "screenshots/qmch-$1.png" "$ref" null: 2>&1) || true
  [ "$diff" = "0" ] || fail "qmch-$1.png differs from the runner's frame $2 in $diff pixels"
done

# The key list: the picture darkened under it, its heading drawn in.
convert screenshots/qmch-0002.png -depth 8 plain.ppm
verdict=$(python3 "$check" darker help.ppm plain.ppm) || fail "the key list did not show: $verdict"
echo "screenshot test passed: frames $first_frame and $shot_frame equal the runner's; key list: $verdict"
