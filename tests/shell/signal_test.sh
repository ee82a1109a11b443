#!/usr/bin/env bash
# SIGTERM and SIGINT end the real program promptly whatever it is doing, on
# a virtual X display: with the welcome box up, with the file picker up,
# during an import (at several moments of it), and while playing. Nothing is
# left half-written: no temporary file, and an asset folder that is either
# whole or not there. Judged by the process ending and what it printed; the
# limits are generous (a loaded machine is slow, a hang is forever).
#   signal_test.sh <path of qmch> <ROM set zip> <path of qmch-headless>
source "$(dirname "$0")/../xvfb_common.sh"
zip=$(from_origin "$3")
headless=$(from_origin "$4")

# Sends a signal to the program and waits (up to 30 s) for it to end; $code
# is then its exit status as the shell gives it (128 + n: ended by signal n).
stop_with() {
  kill "-$1" "$pid" 2>/dev/null
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "$2: still running 30 s after $1"
  wait "$pid"
  code=$?
  pid=""
}

# No temporary file anywhere in the program's folder.
no_leftovers() {
  local left
  left=$(find "$work" -name '*.tmp')
  [ -z "$left" ] || fail "$1: left behind: $left"
}

# Waits (up to 60 s) for a line on standard error holding the text.
wait_for_line() {
  for _ in $(seq 600); do
    grep -qF -- "$1" "$work/stderr.txt" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended before printing '$1'"
    sleep 0.1
  done
  fail "no line '$1' on standard error"
}

# 1. The welcome box is up (no game data, no zip anywhere near).
start_qmch
wait_for_line "box: Welcome!"
sleep 0.5
stop_with TERM "welcome box"
[ "$code" -eq 143 ] || fail "welcome box: exit status $code, expected 143 (ended by SIGTERM)"
grep -q "stop: SIGTERM, ended at once" stderr.txt || fail "welcome box: no line about the signal"
sleep 1
[ -z "$(message_box_id)" ] || fail "welcome box: the box is still on the screen"
no_leftovers "welcome box"
echo "welcome box: ended by SIGTERM"

# 2. The file picker is up (Browse in the welcome box); SIGINT this time.
start_qmch
answer_box "Welcome!" Return
timeout 60 xdotool search --sync --name '^Select your Quillmarch ROM set' >/dev/null || fail "no file picker appeared"
stop_with INT "file picker"
[ "$code" -eq 130 ] || fail "file picker: exit status $code, expected 130 (ended by SIGINT)"
grep -q "stop: SIGINT, ended at once" stderr.txt || fail "file picker: no line about the signal"
for _ in $(seq 100); do
  xdotool search --name '^Select your Quillmarch ROM set' >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --name '^Select your Quillmarch ROM set' >/dev/null 2>&1 && fail "the file picker outlived the program"
no_leftovers "file picker"
echo "file picker: ended by SIGINT, picker gone"

# 3. An import from the command line, stopped at several moments: the
# program ends (by the signal, or as after Escape if it was already
# playing), and the asset folder is whole or absent, never half-written.
for delay in 0.05 0.2 0.5 1.0; do
  rm -rf assets qmch.ini
  start_qmch --setup "$zip"
  sleep "$delay"
  stop_with TERM "import after $delay s"
  case $code in
    143) ;;
    0) grep -q "stop: SIGTERM, the game ends" stderr.txt || fail "import after $delay s: exit 0 without a word" ;;
    *) fail "import after $delay s: exit status $code" ;;
  esac
  no_leftovers "import after $delay s"
  if [ -e assets/qmch/setup.txt ]; then
    "$headless" --assets "$work/assets/qmch" --frames 1 >/dev/null 2>&1 ||
      fail "import after $delay s: the asset folder left behind does not load"
  fi
  grep -q "frames: " stderr.txt && [ "$code" -ne 0 ] && fail "import after $delay s: played on after the signal"
  echo "import stopped after $delay s: exit status $code, $( [ -e assets/qmch/setup.txt ] && echo "assets whole" || echo "no assets")"
done

# 4. Playing. First a state save refused (its slot file is a named pipe,
# which stays one): the whole reason on standard error. Then SIGTERM: the
# run ends as after Escape, with the settings saved.
rm -rf assets qmch.ini
mkdir -p states
mkfifo states/qmch-1.state
start_qmch --setup "$zip"
wid=$(game_window)
focus_window "$wid"
xdotool key F5
wait_for_line "State 1 not saved: $work/states/qmch-1.state is a named pipe, not a file."
[ -p states/qmch-1.state ] || fail "the state slot's pipe was replaced"
sleep 1
stop_with TERM "playing"
[ "$code" -eq 0 ] || fail "playing: exit status $code, expected 0 (the run ends as after Escape)"
grep -q "stop: SIGTERM, the game ends" stderr.txt || fail "playing: no line about the signal"
grep -q "^frames: " stderr.txt || fail "playing: the run did not end through its normal end (no frames line)"
grep -qx "volume = 100" qmch.ini || fail "playing: no settings saved"
no_leftovers "playing"
echo "playing: ended by SIGTERM as after Escape"

echo "signal test passed"
