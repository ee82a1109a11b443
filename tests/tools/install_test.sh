#!/usr/bin/env bash
# The Debian package as a player meets it. CPack packs the build; the
# package is unpacked into a scratch root (its control data checked: the
# name, the run-time dependencies), and the installed program runs on a
# virtual display as an ordinary user (nobody, when the test runs as root)
# with a home of its own:
#   1. the installed demo set opened with the desktop entry's command, as
#      a file manager does ("qmch %f"): the assets go into the per-user
#      folder ($XDG_DATA_HOME/quillmarch), the attract screen shows, and
#      the window carries the icon;
#   2. a second start without arguments plays from there, no box shown;
#   3. with an empty per-user folder the first start's welcome box points
#      to the demo set, the file dialog opens beside it and one Return in
#      it sets the demo up (and the setup-complete box does not offer to
#      delete the demo set).
# When lintian is there, the package must pass it without errors or
# warnings (the hardening flags are tools/build-deb.sh's, not this build's).
# The program's own folders stay as installed.
#   install_test.sh <build folder>
set -u
if [ "${1:-}" != "--inside" ]; then
  # -ac: the ordinary user may draw on the display without the xauth file.
  exec xvfb-run -a -n $((200 + RANDOM % 700)) -s "-noreset -screen 0 1280x1024x24 -ac" "$0" --inside "$@"
fi
shift
build=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/game-window.sh"
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/stderr.txt" ] && sed 's/^/  program: /' "$work/stderr.txt" >&2; exit 1; }
chmod 755 "$work"

# --- the package ---------------------------------------------------------
( cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >cpack.txt 2>&1 ) ||
  { cat "$work/cpack.txt" >&2; fail "cpack failed"; }
deb=$(ls "$work"/pkg/quillmarch_*_amd64.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no quillmarch_<version>_amd64.deb from cpack"
[ "$(dpkg-deb -f "$deb" Package)" = quillmarch ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
for need in libsdl2-2.0-0 libc6 libstdc++6; do
  grep -q "$need" <<<"$depends" || fail "Depends lacks $need: $depends"
done
scratch=$work/root
dpkg-deb -x "$deb" "$scratch"
for f in usr/games/qmch usr/share/quillmarch/demo/qmch.zip \
         usr/share/applications/quillmarch.desktop usr/share/icons/hicolor/256x256/apps/quillmarch.png \
         usr/share/icons/hicolor/48x48/apps/quillmarch.png usr/share/doc/quillmarch/copyright \
         usr/share/doc/quillmarch/COPYING.libtcc.txt usr/share/doc/quillmarch/changelog.gz \
         usr/share/man/man6/qmch.6.gz; do
  [ -s "$scratch/$f" ] || fail "the package lacks /$f"
done
desktop=$scratch/usr/share/applications/quillmarch.desktop
grep -qx 'Exec=qmch %f' "$desktop" || fail "desktop entry Exec"
grep -qx 'Icon=quillmarch' "$desktop" || fail "desktop entry Icon"
grep -qx 'MimeType=application/zip;' "$desktop" || fail "desktop entry MimeType"
dpkg-deb -I "$deb" | grep -qE '^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(postinst|postrm)' &&
  fail "the package has maintainer scripts (ldconfig is not needed: libtcc is found through RUNPATH)"
lint="lintian not installed"
if command -v lintian >/dev/null; then
  lintian --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
  grep -E '^[EW]: ' "$work/lintian.txt" >&2 && fail "lintian: errors or warnings above"
  lint="lintian: $(grep -c . "$work/lintian.txt") remarks, no error or warning"
fi
cmp -s "$scratch/usr/share/quillmarch/demo/qmch.zip" "$build/demo/qmch.zip" || fail "the packed demo set differs"
if LD_LIBRARY_PATH= ldd "$scratch/usr/games/qmch" | grep -q "not found"; then
  ldd "$scratch/usr/games/qmch" >&2; fail "a library of the installed program is not found"
fi
# A package build (QMCH_TCC_SHARED) carries libtcc.so.0 with its source, and
# the program takes it from there, not from the build folder.
tcc="static libtcc"
if grep -q '^QMCH_TCC_SHARED:FILEPATH=.' "$build/CMakeCache.txt"; then
  ldd "$scratch/usr/games/qmch" | grep -qE "$scratch/usr/games/../lib/([a-z0-9_-]+/)?quillmarch/libtcc.so.0" ||
    fail "libtcc.so.0 is not taken from the package's own folder: $(ldd "$scratch/usr/games/qmch" | grep tcc)"
  ls "$scratch"/usr/share/doc/quillmarch/tcc-*-source.tar.gz >/dev/null 2>&1 || fail "no libtcc source in the docs"
  [ -s "$scratch/usr/share/doc/quillmarch/BUILDING.libtcc.txt" ] || fail "no libtcc build notes"
  tcc="libtcc.so.0 with its source"
fi
find "$scratch" -newer "$deb" >"$work/before.txt" 2>/dev/null || true

# --- the player ----------------------------------------------------------
home=$work/home
mkdir -p "$home"
as_player=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$home"
  as_player=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
user=$home/.local/share/quillmarch
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null NO_AT_BRIDGE=1 HOME=$home
unset XDG_DATA_HOME XDG_CONFIG_HOME
cd "$home"
start() { "${as_player[@]}" env HOME="$home" "$scratch/usr/games/qmch" "$@" >"$work/stderr.txt" 2>&1 & pid=$!; }
finish() { # quits with Escape, expects exit code 0
  focus_key "$1" Escape
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the game did not quit on Escape"
  wait "$pid"; local code=$?; pid=""
  [ "$code" -eq 0 ] || fail "exit code $code"
}
focus_key() { xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null; xdotool key "$2"; }
attract() { # waits for a picture with colour in the window
  local colours=1
  for _ in $(seq 40); do
    sleep 0.5
    import -window "$1" "$work/shot.png" 2>/dev/null || continue
    colours=$(convert "$work/shot.png" -format "%k" info: 2>/dev/null || echo 1)
    [ "$colours" -ge 8 ] && return 0
  done
  fail "the window shows $colours colours, not the attract screen"
}

# 1. The demo set opened from a file manager: the desktop entry's command
#    with %f standing for the file.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
read -r -a command <<<"${exec_line//%f/$scratch/usr/share/quillmarch/demo/qmch.zip}"
[ "${command[0]}" = qmch ] || fail "the desktop entry starts ${command[0]}, not qmch"
start "${command[@]:1}"
wid=$(find_game_window "$pid" 120) || fail "no game window after opening the demo set with the game"
grep -qxF "setup complete: $user/assets/qmch" "$work/stderr.txt" || fail "no 'setup complete' line naming $user/assets/qmch"
for f in maincpu.bin mcu.bin samples.bin tiles_a.bin tiles_b.bin sprites.bin setup.txt; do
  [ -s "$user/assets/qmch/$f" ] || fail "$user/assets/qmch/$f was not written"
done
attract "$wid"
icon=$(xprop -id "$wid" _NET_WM_ICON 2>/dev/null | head -c 200)
grep -qF "Icon (64 x 64)" <<<"$icon" || fail "the window has no 64 x 64 icon: ${icon:-none}"
finish "$wid"
[ -f "$user/qmch.ini" ] || fail "no qmch.ini in $user"

# 2. Plays from the per-user folder.
start
wid=$(find_game_window "$pid" 120) || fail "no game window at the second start"
attract "$wid"
grep -q '^box: ' "$work/stderr.txt" && fail "a box at the second start"
finish "$wid"

# 3. A new player: the welcome box, the dialog beside the demo set.
rm -rf "$user"
start
for _ in $(seq 300); do grep -q '^box: ' "$work/stderr.txt" && break; sleep 0.1; done
grep '^box: ' "$work/stderr.txt" | head -n 1 | grep -q "A demo set made for the same board comes with the game" ||
  fail "the welcome box does not point to the demo set"
box=""
for _ in $(seq 100); do
  box=$(xwininfo -root -tree 2>/dev/null | awk '/"Quillmarch": \(\)/ {print $1; exit}')
  [ -n "$box" ] && xwininfo -id "$box" 2>/dev/null | grep -q IsViewable && break
  sleep 0.1
done
[ -n "$box" ] || fail "no welcome box on the display"
sleep 0.5
focus_key "$box" Return                                        # Browse for qmch.zip...
dlg=$(timeout 60 xdotool search --sync --name '^Select your Quillmarch ROM set \(qmch\.zip\)$' | head -n 1)
[ -n "$dlg" ] || fail "no file dialog"
sleep 1
focus_key "$dlg" Return                                        # the demo set, pre-selected
for _ in $(seq 300); do [ -s "$user/assets/qmch/setup.txt" ] && break; sleep 0.1; done
[ -s "$user/assets/qmch/setup.txt" ] || fail "Return in the file dialog did not set up the demo set"
for _ in $(seq 300); do [ "$(grep -c '^box: ' "$work/stderr.txt")" -ge 2 ] && break; sleep 0.1; done
complete=$(grep '^box: ' "$work/stderr.txt" | sed -n 2p)
grep -q "demo set that comes with the game" <<<"$complete" && ! grep -q "delete" <<<"$complete" ||
  fail "the setup-complete box for the installed demo set: $complete"
for _ in $(seq 100); do
  box=$(xwininfo -root -tree 2>/dev/null | awk '/"Quillmarch": \(\)/ {print $1; exit}')
  [ -n "$box" ] && xwininfo -id "$box" 2>/dev/null | grep -q IsViewable && break
  sleep 0.1
done
sleep 0.5
focus_key "$box" Return                                        # Play
wid=$(find_game_window "$pid" 120) || fail "no game window after the set-up"
attract "$wid"
finish "$wid"

# Nothing was written into the installed folders.
changed=$(find "$scratch" -newer "$deb" 2>/dev/null | grep -vxFf "$work/before.txt" || true)
[ -z "$changed" ] || fail "the program wrote into its installed folders: $changed"
echo "install test passed: $(basename "$deb") ($(du -k "$deb" | cut -f1) KB, $tcc; Depends: $depends; $lint);" \
     "opened the installed demo from the desktop entry into $user, played again from there, and set up through the dialog beside the demo"
