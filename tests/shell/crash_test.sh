#!/usr/bin/env bash
# Runs the real program with QMCH_TEST_CRASH set on a virtual X display: it
# must show the crash message box, write qmch_crash.log beside itself and
# end with exit code 3 once the player closes the box.
#   crash_test.sh <path of qmch> <ROM set zip>
source "$(dirname "$0")/../xvfb_common.sh"

QMCH_TEST_CRASH= start_qmch --setup "$(from_origin "$3")"

close_message_box "no message box appeared"
wait_for_exit "the program did not end after the message box"
[ "$code" -eq 3 ] || fail "exit code $code, expected 3"
[ -f qmch_crash.log ] || fail "no qmch_crash.log beside the program"
[ "$(head -n 3 qmch_crash.log)" = "Quillmarch - crash report

Test crash requested (QMCH_TEST_CRASH)." ] || { cat qmch_crash.log >&2; fail "crash log does not start with the report"; }
grep -q '^v30 fatal: Test crash requested (QMCH_TEST_CRASH)\.$' stderr.txt || fail "no 'v30 fatal: ' line on standard error"
echo "crash test passed: message box closed, exit code 3, crash log written"
