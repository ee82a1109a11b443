#!/usr/bin/env bash
# Recordings through the real program on a virtual display: a game recorded
# with --record (keys from xdotool) replays in the headless runner to the
# same final state; replayed in the program with --play it shows the mark,
# ends as recorded with the same state hash, and hands the controls back;
# F8 then records a stretch from the middle of the game into recordings/,
# which the runner replays exactly too. A damaged file is refused.
#   recording_test.sh <path of qmch> <ROM set zip> <path of qmch-headless>
source "$(dirname "$0")/../xvfb_common.sh"
check="$(dirname "$(from_origin "$0")")/screen_check.py"
headless=$(from_origin "$4")

start_qmch --setup "$(from_origin "$3")" --record game.qrec
wid=$(game_window)
focus_window "$wid"
sleep 1
for key in 5 1 Right x Left z Up c; do
  xdotool keydown "$key"
  sleep 0.3
  xdotool keyup "$key"
  sleep 0.2
done
quit_on_escape " while recording"
grep -q "^recording: .*game.qrec from power-on" stderr.txt || fail "no line saying the recording began"
grep -q "^recording: .*game.qrec ([0-9]* frames)" stderr.txt || fail "no line saying the recording was saved"
[ -f game.qrec ] || fail "--record wrote no game.qrec"
[ -f game.qrec.tmp ] && fail "the recording's temporary file was left behind"

"$headless" --assets assets/qmch --play game.qrec >runner.txt 2>&1 || { cat runner.txt >&2; fail "the runner did not replay the program's recording as recorded"; }
runner_line=$(grep '^replay: ' runner.txt)
echo "runner:  $runner_line"
hash=$(echo "$runner_line" | sed -n 's/.*state hash \([0-9a-f]*\), as recorded.*/\1/p')
[ -n "$hash" ] || fail "no state hash from the runner: $runner_line"

# The replay in the program: the mark while it plays, the same end.
start_qmch --play game.qrec
wid=$(game_window)
focus_window "$wid"
sleep 1.5
import -window "$wid" -depth 8 ppm:playing.ppm || fail "no screenshot"
python3 "$check" mark playing.ppm >/dev/null || fail "no mark on the picture while the replay runs"
for _ in $(seq 600); do
  grep -q '^replay: frames' stderr.txt && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended during the replay"
  sleep 0.1
done
program_line=$(grep '^replay: frames' stderr.txt) || fail "the replay did not end within a minute"
echo "program: $program_line"
echo "$program_line" | grep -q "state hash $hash, as recorded" || fail "the program's replay ended elsewhere than the runner's"
sleep 2.5 # the message goes
import -window "$wid" -depth 8 ppm:after.ppm || fail "no screenshot"
python3 "$check" mark after.ppm >/dev/null && fail "the mark stayed after the replay ended"

# The controls are the player's again; F8 records a stretch of the game.
xdotool key 5
sleep 0.3
xdotool key F8
sleep 0.5
for key in 1 Right x; do
  xdotool keydown "$key"; sleep 0.3; xdotool keyup "$key"; sleep 0.2
done
xdotool key F8
for _ in $(seq 50); do [ -f recordings/qmch-0001.qrec ] && break; sleep 0.1; done
[ -f recordings/qmch-0001.qrec ] || fail "F8 wrote no recordings/qmch-0001.qrec"
quit_on_escape " after F8"
"$headless" --assets assets/qmch --play recordings/qmch-0001.qrec >runner.txt 2>&1 ||
  { cat runner.txt >&2; fail "the runner did not replay the F8 recording as recorded"; }
grep '^replay: ' runner.txt

# A damaged recording: refused with a reason and exit code 1.
head -c 120 game.qrec >cut.qrec
start_qmch --play cut.qrec
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  close_message_box "the refusal's box did not close"
fi
wait_for_exit "the program did not end after refusing the recording"
[ "$code" -eq 1 ] || fail "exit code $code after a damaged recording"
grep -q "^replay refused: .*cut.qrec is cut short" stderr.txt || fail "no reason for the damaged recording"
echo "recording test passed"
