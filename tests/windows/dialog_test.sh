#!/usr/bin/env bash
# The first-run setup of the Windows package under Wine, with the Windows
# open-file dialog, as a new player goes through it: the package unzipped
# into a folder with a non-ASCII name, no asset folder, so the welcome box
# comes up and points to the demo set; Browse opens the dialog under its
# title; cancelling it gives the nothing-chosen box, whose "Browse again..."
# reopens it; Return then takes the pre-filled "qmch.zip" in the folder the
# dialog opened in, the package's demo folder (there is no other qmch.zip);
# the import writes the asset folder, the setup-complete box says so, and
# the game window opens.
#   dialog_test.sh <quillmarch-win64.zip> <wine-run.sh>
set -u
if [ "${1:-}" != "--inside" ]; then
  exec xvfb-run -a -n $((200 + RANDOM % 700)) -s "-noreset -screen 0 1280x1024x24" "$0" --inside "$@"
fi
shift
package=$(realpath "$1") wine=$(realpath "$2")
fail() { echo "FAIL: $*" >&2; exit 1; }
title="Select your Quillmarch ROM set (qmch.zip)"

work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/Spiele Ünïcødé"
unzip -q "$package" -d "$work/Spiele Ünïcødé"
game="$work/Spiele Ünïcødé/quillmarch"
cd "$game"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=audio.raw

# Waits for a window with exactly this name, focuses it and presses a key.
press_in() { # name key what
  local wid
  wid=$(timeout 60 xdotool search --sync --name "^$(sed 's/[][().*^$]/\\&/g' <<<"$1")\$" | tail -n 1)
  [ -n "$wid" ] || { cat stderr.txt >&2; fail "no $3"; }
  sleep 0.5
  xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
  xdotool key "$2"
}
# Waits until no window has this name any more.
gone() { # name what
  for _ in $(seq 100); do
    xdotool search --name "^$(sed 's/[][().*^$]/\\&/g' <<<"$1")\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "$2 did not close"
}

"$wine" --new-server
"$wine" "$game/qmch.exe" >stderr.txt 2>&1 &
pid=$!
press_in Quillmarch Return "welcome box"           # Browse for qmch.zip...
grep -a '^box: ' stderr.txt | head -n 1 | grep -q "A demo set made for the same board comes with the game" ||
  { cat stderr.txt >&2; fail "the welcome box does not point to the demo set"; }
press_in "$title" Escape "open-file dialog titled \"$title\""
gone "$title" "the cancelled dialog"
press_in Quillmarch Return "nothing-chosen box"    # Browse again...
press_in "$title" Return "second open-file dialog" # the pre-filled qmch.zip, in demo\
gone "$title" "the dialog"
for _ in $(seq 100); do [ -s assets/qmch/setup.txt ] && break; sleep 0.2; done
for f in maincpu.bin mcu.bin samples.bin tiles_a.bin tiles_b.bin sprites.bin setup.txt; do
  [ -s "assets/qmch/$f" ] || { cat stderr.txt >&2; fail "assets/qmch/$f was not written beside qmch.exe"; }
done
press_in Quillmarch Return "setup-complete box"    # Play
# The game window: the one named Quillmarch at a whole multiple of the
# game's 384 x 256 (as large as fits Wine's desktop), not a box, open or
# closed, of that name.
wid=""
for _ in $(seq 300); do
  for w in $(xdotool search --onlyvisible --name '^Quillmarch$' 2>/dev/null); do
    read -r width height < <(xdotool getwindowgeometry "$w" 2>/dev/null |
                             sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
    [ "${width:-0}" -ge 384 ] && [ $((width % 384)) -eq 0 ] && [ $((width * 2)) -eq $((${height:-0} * 3)) ] &&
      wid=$w && break
  done
  [ -n "$wid" ] && break
  sleep 0.2
done
[ -n "$wid" ] || { cat stderr.txt >&2; fail "no game window after the setup"; }
sleep 1
xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
xdotool key Escape
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the game did not quit on Escape"
wait "$pid"; code=$?; pid=""
note=""
if [ "$code" -eq 1 ] && grep -q "X Error of failed request:  BadWindow" stderr.txt; then
  # Wine (8.0) ends a program that showed message boxes before its window
  # with an X error on the way out (unmapping a window already gone), and
  # Xlib's handler makes that exit code 1. Everything before it went right.
  note=" (Wine's X error at exit turned code 0 into 1)"
elif [ "$code" -ne 0 ]; then
  cat stderr.txt >&2
  fail "exit code $code"
fi
echo "windows dialog test passed: welcome pointing to the demo, dialog cancelled and reopened in demo\\, qmch.zip pre-filled and imported, game started and quit$note"
