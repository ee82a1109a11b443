#!/usr/bin/env bash
# The picture on a virtual display without a window manager: with
# "scale = integer" the window shows the 384 x 256 picture at 3x (1152 x 768
# at the default window size); F11 makes it fullscreen on the 1280 x 1024
# screen, where the largest whole multiple is still 3x, centred with black
# bars, and every picture pixel is a whole 3 x 3 square of one colour (no
# cut-off corner, no uneven pixels); F11 again gives the window its size
# back. At exit the program presented no more
# pictures than it made, plus a few redraws of the window.
#   picture_test.sh <path of qmch> <ROM set zip>
source "$(dirname "$0")/../xvfb_common.sh"

printf 'scale = integer\nwindow_scale = 3\n' >qmch.ini
start_qmch --setup "$(from_origin "$3")"
wid=$(game_window)
sleep 3
focus_window "$wid"
xdotool key F11
# Looked at until fullscreen shows (a minute at most), then judged.
cat >fullscreen.py <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
px = parts[4]
def at(x, y):
    i = (y * w + x) * 3
    return px[i:i + 3]
k = 3
pw, ph = 384 * k, 256 * k
x0, y0 = (w - pw) // 2, (h - ph) // 2
black = b'\x00\x00\x00'
bars = [(x, y) for y in range(0, h, 7) for x in range(0, w, 7)
        if not (x0 <= x < x0 + pw and y0 <= y < y0 + ph)]
lit = sum(1 for x, y in bars if at(x, y) != black)
uneven = 0
for by in range(256):
    for bx in range(384):
        c = at(x0 + bx * k, y0 + by * k)
        if any(at(x0 + bx * k + dx, y0 + by * k + dy) != c for dy in range(k) for dx in range(k)):
            uneven += 1
colours = len({at(x0 + bx * k, y0 + by * k) for by in range(0, 256, 4) for bx in range(0, 384, 4)})
print(f"screen {w}x{h}: picture at {x0},{y0}; bar points lit {lit} of {len(bars)}; "
      f"picture pixels not a whole {k}x{k} square: {uneven} of {384 * 256}; colours {colours}")
sys.exit(0 if lit == 0 and uneven == 0 and colours > 3 else 1)
PY
for _ in $(seq 60); do
  import -window root -depth 8 ppm:root.ppm || fail "no screenshot"
  python3 fullscreen.py root.ppm >verdict.txt && break
  sleep 1
done
cat verdict.txt
python3 fullscreen.py root.ppm >/dev/null || fail "the fullscreen picture is not a centred whole multiple"
# Back to the window: its old size again.
xdotool key F11
for _ in $(seq 100); do
  size=$(xwininfo -id "$wid" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
  [ "$size" = 1152x768 ] && break
  sleep 0.3
done
[ "$size" = 1152x768 ] || fail "the window is $size after leaving fullscreen, expected 1152x768"
quit_on_escape " after Escape"
line=$(grep '^frames: ' stderr.txt) || fail "no 'frames: ' line at exit"
echo "$line"
frames=$(echo "$line" | sed -n 's/^frames: \([0-9]*\) in .*/\1/p')
presents=$(echo "$line" | sed -n 's/.*presented \([0-9]*\) pictures.*/\1/p')
[ -n "$frames" ] && [ -n "$presents" ] || fail "cannot read: $line"
[ "$presents" -le $((frames + 30)) ] || fail "$presents presents for $frames pictures"
echo "picture test passed"
