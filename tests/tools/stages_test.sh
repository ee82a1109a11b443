#!/usr/bin/env bash
# The stage mechanism of test.sh and .ci/run (tools/stages.sh): a failed
# stage does not stop the run, the stages that need it are skipped, a
# nested script's stages land in the outer table, and the run's exit code
# says whether any stage failed.
#   stages_test.sh <path of tools/stages.sh>
set -u
# Run from test.sh or .ci/run, this script would otherwise join their table
# (the outermost script's log is handed down in QMCH_STAGE_LOG), and its
# made-up failures would become theirs.
unset QMCH_STAGE_LOG
stages=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; sed 's/^/  run: /' "$work/out.txt" >&2; exit 1; }

cat >"$work/inner.sh" <<INNER
#!/usr/bin/env bash
set -uo pipefail
. "$stages"
trap 'stage_summary; exit \$?' EXIT
run_stage "inner ok" true
run_stage "inner fails" sh -c 'exit 3'
run_stage "inner needs it" --after "inner fails" touch "$work/inner-ran"
INNER
cat >"$work/outer.sh" <<OUTER
#!/usr/bin/env bash
set -uo pipefail
. "$stages"
trap 'stage_summary; exit \$?' EXIT
run_stage "build, first" false
run_stage "tests of it" --after "build, first" touch "$work/tests-ran"
run_stage "later stage" touch "$work/later-ran"
bash "$work/inner.sh"
OUTER
bash "$work/outer.sh" >"$work/out.txt" 2>&1
code=$?
[ "$code" -ne 0 ] || fail "a run with failed stages ended with exit code 0"
[ ! -e "$work/tests-ran" ] && [ ! -e "$work/inner-ran" ] || fail "a stage ran after the stage it needs had failed"
[ -e "$work/later-ran" ] || fail "the stages after a failed one did not run"
table=$(sed -n '/^== stages$/,$p' "$work/out.txt")
for row in "FAILED     build, first" "skipped    tests of it" "ok         later stage" "ok         inner ok" \
           "FAILED     inner fails" "skipped    inner needs it" "FAILED     in all"; do
  grep -qF "$row" <<<"$table" || fail "no row '$row' in the table"
done
[ "$(grep -c '^== stages$' "$work/out.txt")" -eq 1 ] || fail "the table was printed more than once"

cat >"$work/good.sh" <<GOOD
#!/usr/bin/env bash
. "$stages"
trap 'stage_summary; exit \$?' EXIT
run_stage "one" true
run_stage "two" --after "one" true
GOOD
bash "$work/good.sh" >"$work/out.txt" 2>&1 || fail "a run whose stages all passed ended with exit code $?"
grep -qF "ok         in all" "$work/out.txt" || fail "no 'ok' for the whole run"
echo "stages test passed"
