#!/usr/bin/env bash
# The Windows package under Wine on a virtual X display, used as a player
# would: unzipped into a folder whose name holds non-ASCII characters and
# spaces, set up with "--setup" from a zip in another such folder. Checks the
# "setup complete" line (the base path with its backslash), the asset files
# beside qmch.exe, the game window, and a screenshot of it that shows the
# attract screen, not a black window; Escape then quits with exit code 0.
#   game_test.sh <quillmarch-win64.zip> <ROM set zip> <wine-run.sh>
set -u
if [ "${1:-}" != "--inside" ]; then
  exec xvfb-run -a -n $((200 + RANDOM % 700)) -s "-noreset -screen 0 1280x1024x24" "$0" --inside "$@"
fi
shift
package=$(realpath "$1") zip=$(realpath "$2") wine=$(realpath "$3")
fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
game="$work/Quillmarch für Spieler 游戏"
roms="$work/Meine ROMs (Ünïcødé)"
mkdir -p "$game" "$roms"
unzip -q "$package" -d "$work/unzipped"
cp -a "$work/unzipped/quillmarch/." "$game/"
cp "$zip" "$roms/qmch set.zip"
cd "$game"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=audio.raw

"$wine" --new-server
"$wine" "$game/qmch.exe" --setup "$(winpath "$roms/qmch set.zip")" >stderr.txt 2>&1 &
pid=$!
wid=$(timeout 60 xdotool search --sync --name '^Quillmarch$' | head -n 1)
[ -n "$wid" ] || { cat stderr.txt >&2; fail "no game window after --setup"; }
grep -qxF "setup complete: $(winpath "$game")\\assets\\qmch" <(tr -d '\r' <stderr.txt) ||
  { cat stderr.txt >&2; fail "no 'setup complete' line naming the folder beside qmch.exe"; }
for f in maincpu.bin mcu.bin samples.bin tiles_a.bin tiles_b.bin sprites.bin setup.txt; do
  [ -s "assets/qmch/$f" ] || fail "assets/qmch/$f was not written beside qmch.exe"
done

# The attract screen: wait for a picture with some colour in it.
colours=1 mean=0
for _ in $(seq 30); do
  sleep 0.5
  import -window "$wid" shot.png 2>/dev/null || continue
  read -r colours mean < <(convert shot.png -format "%k %[fx:mean]\n" info:)
  [ "$colours" -ge 8 ] && break
done
[ "$colours" -ge 8 ] || { cp shot.png "${TMPDIR:-/tmp}/qmch_windows_shot.png"; \
  fail "the window shows $colours colours (screenshot kept as ${TMPDIR:-/tmp}/qmch_windows_shot.png)"; }

xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
xdotool key Escape
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the game did not quit on Escape"
wait "$pid"; code=$?; pid=""
[ "$code" -eq 0 ] || { cat stderr.txt >&2; fail "exit code $code"; }
[ -f qmch.ini ] || fail "no qmch.ini beside qmch.exe"
echo "windows game test passed: set up from a non-ASCII folder, attract screen with $colours colours (mean level $mean), exit code 0"
