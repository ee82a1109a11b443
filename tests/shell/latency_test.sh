#!/usr/bin/env bash
# Input latency as the program measures it, through the real program on a
# virtual display with keys pressed by xdotool: every change of a control
# is reported with --latency-report, and the pace line at exit carries the
# median and 95th percentile and the present-to-present intervals. On a
# loaded machine the figures vary, so only their presence and broad
# plausibility are checked (the figures themselves are printed).
#   latency_test.sh <path of qmch> <ROM set zip>
source "$(dirname "$0")/../xvfb_common.sh"

start_qmch --setup "$(from_origin "$3")" --latency-report
wid=$(game_window)
focus_window "$wid"
sleep 2
presses=20
for i in $(seq $presses); do
  xdotool keydown Right
  sleep 0.12
  xdotool keyup Right
  sleep 0.12
done
sleep 0.5
quit_on_escape " after the key presses"

line=$(grep '^frames: ' stderr.txt) || fail "no 'frames: ' line at exit"
echo "$line" | tr ';' '\n' | grep -E 'latency|present to present|frame delay'
grep -E '^latency report: ' stderr.txt || fail "no summary with --latency-report"
measured=$(grep -c '^latency: [0-9.]* ms' stderr.txt)
# Each press and each release is a change; a few may fall together in one
# pass of the loop on a busy machine, none may go missing altogether.
[ "$measured" -ge "$presses" ] || fail "only $measured changes measured for $((2 * presses)) key events"
median=$(echo "$line" | sed -n 's/.*input latency median \([0-9.]*\) ms, p95 \([0-9.]*\) ms.*/\1/p')
p95=$(echo "$line" | sed -n 's/.*input latency median \([0-9.]*\) ms, p95 \([0-9.]*\) ms.*/\2/p')
mean=$(echo "$line" | sed -n 's/.*present to present \([0-9.]*\) ms on average, standard deviation \([0-9.]*\) ms, worst \([0-9.]*\) ms.*/\1/p')
[ -n "$median" ] && [ -n "$p95" ] || fail "no 'input latency median N ms, p95 M ms' in: $line"
[ -n "$mean" ] || fail "no present-to-present figures in: $line"
# Plausible even on a machine shared with heavy builds (seen: a median of
# 100 ms at a load average of 40 on two cores): above zero, the p95 not
# below the median, both under two seconds; consecutive pictures presented
# at least 10 ms apart on average (a frame is 18.18 ms: a picture never goes
# to the screen before its slot) and under a second.
awk -v med="$median" -v p95="$p95" -v mean="$mean" 'BEGIN {
  if (med <= 0 || med > 2000) { print "FAIL: median " med " ms"; bad = 1 }
  if (p95 < med || p95 > 2000) { print "FAIL: p95 " p95 " ms against median " med " ms"; bad = 1 }
  if (mean < 10 || mean > 1000) { print "FAIL: presents " mean " ms apart on average"; bad = 1 }
  exit bad
}' || fail "implausible figures"
echo "latency test passed"
