#!/usr/bin/env bash
# What the headless runner writes to, by what stands at each path: named
# pipes and device nodes are written in place and stay what they were, a
# folder is refused, one file named twice is refused however it is spelt;
# and SIGTERM in the middle of a run leaves no output, whole or half.
# Every special file is one this script made in its own folder: nothing of
# the system's (/dev/null above all) is ever named, so a fault cannot
# replace it.
#   headless_files_test.sh <qmch-headless> <demo qmch.zip>
set -uo pipefail
runner=$1 zip=$2
work=$(mktemp -d)
reader=""
trap '[ -n "$reader" ] && kill "$reader" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_refusal <name> <text the error must hold> <runner arguments...>
expect_refusal() {
  local name=$1 text=$2; shift 2
  local out rc
  out=$(timeout 60 "$runner" "$@" 2>&1); rc=$?
  [ "$rc" -eq 1 ] || fail "$name: exit code $rc, expected 1 ($out)"
  grep -qF -- "$text" <<<"$out" || fail "$name: error does not say \"$text\": $out"
}

assets=$work/assets/qmch
"$runner" --assets "$assets" --setup "$zip" --frames 1 >/dev/null 2>&1 || { echo "FAIL: no asset folder"; exit 1; }

# A named pipe: what a reader at the other end gets is the whole output, and
# the pipe is still a pipe afterwards.
mkfifo "$work/pipe"
timeout 120 cat "$work/pipe" >"$work/from-pipe.c" &
reader=$!
timeout 120 "$runner" --assets "$assets" --frames 1 --dump-c "$work/pipe" >/dev/null 2>"$work/err.txt" ||
  fail "--dump-c to a named pipe failed: $(cat "$work/err.txt")"
wait "$reader"; reader=""
[ -p "$work/pipe" ] || fail "the named pipe was replaced"
grep -q "v30_entries" "$work/from-pipe.c" || fail "the reader of the pipe did not get the C text"
"$runner" --assets "$assets" --frames 1 --dump-c "$work/file.c" >/dev/null 2>&1
cmp -s "$work/file.c" "$work/from-pipe.c" || fail "the pipe carried other text than the file"

# The sound through a pipe: a stream's header (lengths unknown), then the samples.
timeout 120 cat "$work/pipe" >"$work/from-pipe.wav" &
reader=$!
timeout 120 "$runner" --assets "$assets" --frames 60 --wav "$work/pipe" --save-state "30:$work/pipe.state" \
  >/dev/null 2>"$work/err.txt" || fail "--wav to a named pipe failed: $(cat "$work/err.txt")"
wait "$reader"; reader=""
"$runner" --assets "$assets" --frames 60 --wav "$work/file.wav" >/dev/null 2>&1
[ "$(head -c 4 "$work/from-pipe.wav")" = RIFF ] || fail "no WAV header through the pipe"
cmp -s <(tail -c +45 "$work/from-pipe.wav") <(tail -c +45 "$work/file.wav") ||
  fail "the samples through the pipe differ from the file's"

# Device nodes made here (the same devices as /dev/null and /dev/full), and
# a link to one: written in place, never replaced.
if mknod "$work/null" c 1 3 2>/dev/null && mknod "$work/full" c 1 7 2>/dev/null; then
  ln -s "$work/null" "$work/link-to-null"
  timeout 120 "$runner" --assets "$assets" --frames 30 --hashes "$work/null" --wav "$work/link-to-null" \
    --save-state "10:$work/null" --dump-c "$work/null" >/dev/null 2>"$work/err.txt" ||
    fail "writing to a device node failed: $(cat "$work/err.txt")"
  [ -c "$work/null" ] || fail "the device node was replaced"
  [ -L "$work/link-to-null" ] || fail "the link to the device node was replaced"
  ls "$work"/*.tmp 2>/dev/null && fail "temporary files beside the device node"
  expect_refusal "a full device" "cannot write $work/full: No space left on device" --assets "$assets" \
    --frames 5 --dump-c "$work/full"
  [ -c "$work/full" ] || fail "the full device node was replaced"
else
  echo "device nodes: skipped (mknod not allowed here)"
fi

# Refusals: a folder, one file named twice (also spelt differently or
# through a link), an input that an output would replace.
mkdir "$work/folder"
expect_refusal "a folder" "$work/folder is a folder, not a file" --assets "$assets" --frames 5 --hashes "$work/folder"
[ -d "$work/folder" ] || fail "the folder was replaced"
expect_refusal "one path twice" "--hashes and --wav name the same file" --assets "$assets" --frames 5 \
  --wav "$work/x" --hashes "$work/x"
expect_refusal "two spellings" "--hashes and --wav name the same file" --assets "$assets" --frames 5 \
  --wav "$work/folder/../x" --hashes "$work/./x"
touch "$work/y"
ln -s y "$work/link-to-y"
expect_refusal "a link and its file" "--dump-c and --ym-log name the same file" --assets "$assets" --frames 5 \
  --ym-log "$work/y" --dump-c "$work/link-to-y"
expect_refusal "two states to one file" "--save-state and --save-state name the same file" --assets "$assets" \
  --frames 5 --save-state "2:$work/s" --save-state "4:$work/s"
printf '1 coin1\n' >"$work/script.txt"
expect_refusal "an input replaced" "--input and --hashes name the same file" --assets "$assets" --frames 5 \
  --input "$work/script.txt" --hashes "$work/script.txt"
[ "$(cat "$work/script.txt")" = "1 coin1" ] || fail "the replay script was changed"
[ -s "$work/y" ] && fail "a refused run wrote to y"
[ -e "$work/x" ] && fail "a refused run left x"

# SIGTERM in the middle of a long run: the runner ends promptly, by the
# signal, saying so, and neither the outputs nor their temporary files are
# left. (The limits are generous: this judges that it ends, not how fast.)
"$runner" --assets "$assets" --frames 100000000 --hashes "$work/long.txt" --wav "$work/long.wav" \
  >/dev/null 2>"$work/err.txt" &
pid=$!
for _ in $(seq 600); do
  [ -e "$work/long.txt.tmp" ] && [ -e "$work/long.wav.tmp" ] && break
  sleep 0.1
done
[ -e "$work/long.txt.tmp" ] || fail "the long run did not start its output"
sleep 0.5
kill -TERM "$pid"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  fail "the runner did not end within 30 s of SIGTERM"
  kill -KILL "$pid"
fi
wait "$pid"; rc=$?
[ "$rc" -eq 143 ] || fail "exit status $rc after SIGTERM, expected 143 (ended by the signal)"
grep -q "stop: SIGTERM, ended at once" "$work/err.txt" || fail "no line about the signal: $(cat "$work/err.txt")"
ls "$work"/long* 2>/dev/null && fail "the stopped run left files behind"

[ "$failures" -eq 0 ] && echo "headless files: all checks passed"
exit $((failures > 0))
