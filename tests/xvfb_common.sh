# Shared start of the tests that run the real program on a virtual X display.
# Sourced by a test script called as "<script> <path of qmch> [more...]":
# re-runs the script under xvfb-run, then copies the program into a fresh
# folder (so its settings file, crash log and assets land there), enters it
# and routes the sound to a file. Afterwards $qmch_copy is the program to
# start and $work the folder; the script's own arguments follow from $3 on.
set -u
if [ "${1:-}" != "--inside" ]; then
  # A random first display number keeps clear of other virtual displays
  # starting at the same moment (xvfb-run -a alone starts every search at 99).
  # -noreset: the server must not reset when the game, its only client,
  # disconnects to start itself again; a new client is refused meanwhile.
  exec xvfb-run -a -n $((200 + RANDOM % 700)) -s "-noreset -screen 0 1280x1024x24" "$0" --inside "$@"
fi

fail() { echo "FAIL: $*" >&2; [ -f "$work/stderr.txt" ] && sed 's/^/  program: /' "$work/stderr.txt" >&2; exit 1; }

# The folder the test was started from, for arguments given relative to it.
origin=$PWD
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/game-window.sh"
from_origin() { case $1 in /*) echo "$1" ;; *) echo "$origin/$1" ;; esac; }

work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cp "$(from_origin "$2")" "$work/qmch"
qmch_copy="$work/qmch"
cd "$work"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw"
# GTK dialogs (the file picker) look for an accessibility bus that a bare
# virtual display does not have; without this they wait for it first.
export NO_AT_BRIDGE=1

# Starts the program copy with the given arguments, standard error (and
# output) into $work/stderr.txt; $pid is its process.
start_qmch() {
  "$qmch_copy" "$@" >"$work/stderr.txt" 2>&1 &
  pid=$!
}

# Waits up to ten seconds for the program ($pid) to end and sets $code to its
# exit code; fails with the given text if it does not end.
wait_for_exit() {
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "$1"
  wait "$pid"
  code=$?
  pid=""
}

# Escape to the focused game window; the program must end with code 0.
#   quit_on_escape <what the failure message says the exit code came after>
quit_on_escape() {
  xdotool key Escape
  wait_for_exit "the program did not quit on Escape"
  [ "$code" -eq 0 ] || fail "exit code $code$1"
}

# The window id of the program's message box, or nothing. The game window
# and the box both carry the title "Quillmarch"; the box is the one without
# a window class (which xdotool's search skips), so it is found in the tree.
message_box_id() {
  xwininfo -root -tree 2>/dev/null | awk '/"Quillmarch": \(\)/ {print $1; exit}'
}

viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# Gives a window (decimal id) the keyboard focus; fails if it will not take it.
focus_window() {
  for _ in $(seq 50); do
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "the window $1 did not take the keyboard focus"
}

# Presses a key in the program's message box: waits (up to ten seconds) for
# the box to be on screen, gives it the focus, presses the key and checks
# that the box went away; a key that was lost (the box not yet listening)
# is pressed again. Fails with the given text if no box appears or it stays.
press_in_message_box() {
  local key=$1 what=$2 box="" tries=0
  for _ in $(seq 100); do
    box=$(message_box_id)
    if [ -n "$box" ] && viewable "$box"; then
      xdotool windowfocus --sync "$box" 2>/dev/null || xdotool windowfocus "$box" 2>/dev/null
      if [ "$(xdotool getwindowfocus 2>/dev/null)" = "$((box))" ]; then
        xdotool key "$key"
        tries=$((tries + 1))
        for _ in $(seq 20); do
          [ "$(message_box_id)" = "$box" ] || return 0
          sleep 0.05
        done
      fi
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$box" ] && fail "$what (the box did not close after $tries presses of $key)"
  fail "$what"
}

close_message_box() { press_in_message_box Return "$1"; }

# Every box of the setup is also written to standard error as a "box: "
# line. Waits (up to 30 seconds) for the next such line, checks that it holds
# the given text and answers the box with a key: Return for the right-hand
# button (Browse, Browse again, Play, OK), Escape for Quit.
boxes_answered=0
answer_box() {
  local text=$1 key=$2 line=""
  for _ in $(seq 300); do
    line=$(grep '^box: ' "$work/stderr.txt" 2>/dev/null | sed -n "$((boxes_answered + 1))p")
    [ -n "$line" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before the box '$text'"
    sleep 0.1
  done
  [ -n "$line" ] || fail "no box appeared, expected '$text'"
  case "$line" in
    *"$text"*) ;;
    *) fail "expected the box '$text', got: $line" ;;
  esac
  boxes_answered=$((boxes_answered + 1))
  press_in_message_box "$key" "the box '$text' did not take $key"
}

# The game window's id, once it is on screen and stays (fails after 60
# seconds). SDL may replace the window it first made while it sets up the
# renderer, so a window only counts once it is still there a moment later.
game_window() {
  find_game_window "$pid" 120 || fail "no game window appeared"
}

# Waits for the file picker (zenity) and either types a path into its
# location field or, with no path, cancels it with Escape. GTK's picker at
# times takes the first Return after a typed path for its completion (seen
# when no file of the pre-filled name is in the folder it shows): a picker
# still open two seconds later gets Return once more.
use_file_picker() {
  local path=${1:-} dlg
  dlg=$(timeout 60 xdotool search --sync --name '^Select your Quillmarch ROM set \(qmch\.zip\)$' | head -n 1)
  [ -n "$dlg" ] || fail "no file picker appeared"
  focus_window "$dlg"
  if [ -z "$path" ]; then
    xdotool key Escape
  else
    xdotool key ctrl+l
    sleep 0.3
    xdotool key ctrl+a
    xdotool type --delay 10 -- "$path"
    xdotool key Return
  fi
  for i in $(seq 100); do
    xdotool search --name '^Select your Quillmarch ROM set' >/dev/null 2>&1 || return 0
    if [ "$i" = 20 ] && [ -n "$path" ] && xdotool windowfocus --sync "$dlg" 2>/dev/null; then
      xdotool key Return
    fi
    sleep 0.1
  done
  fail "the file picker did not close"
}
