# Sourced by the build and test scripts: runs each stage, records its
# result and how long it took, so that a run ends with a table of every
# stage, what became of it and where its time went.
#
#   . tools/stages.sh
#   run_stage "optimised build" tools/build.sh build ...
#   run_stage "optimised tests" --after "optimised build" ctest ...
#   stage_summary        # prints the table (outermost script); 1 if any stage failed
#
# A failed stage does not stop the script: the stages after it still run,
# except those that name it with --after (they are skipped, and the table
# says why). A new stage is one more run_stage line. Nested scripts share
# one table through QMCH_STAGE_LOG: the outermost script creates it, prints
# it and gives the exit status of the whole run.
#
# The older form still works for a script that stops at its first failure:
#   stage "name"; ...commands...; stage_end
if [ -z "${QMCH_STAGE_LOG:-}" ]; then
  QMCH_STAGE_LOG=$(mktemp)
  export QMCH_STAGE_LOG
  qmch_stage_owner=1
else
  qmch_stage_owner=0
fi
qmch_stage_name=
qmch_stage_start=0

# Ends the stage in progress, if any, recording its result ("ok" unless
# given) and its seconds.
stage_end() {
  local result=${1:-ok}
  if [ -n "$qmch_stage_name" ]; then
    printf '%6d s  %-10s %s\n' $((SECONDS - qmch_stage_start)) "$result" "$qmch_stage_name" >>"$QMCH_STAGE_LOG"
    qmch_stage_name=
  fi
}

# Starts a stage (ending the one before).
stage() {
  stage_end
  qmch_stage_name=$1
  qmch_stage_start=$SECONDS
  echo "== $1"
}

# The result recorded for a stage of this run ("ok", "FAILED", "skipped"),
# or nothing.
stage_result() {
  awk -v name="$1" '{ n = $0; sub(/^ *[0-9]+ s  [^ ]+ +/, "", n); if (n == name) r = $3 } END { print r }' \
    "$QMCH_STAGE_LOG"
}

# run_stage <name> [--after <stage>]... <command...>: runs one stage and
# records "ok" or "FAILED"; with --after, records "skipped" instead of
# running when one of those stages did not end "ok". Returns 0 either way.
run_stage() {
  local name=$1 after=() rc=0
  shift
  while [ "${1:-}" = --after ]; do
    after+=("$2")
    shift 2
  done
  stage "$name"
  for a in "${after[@]}"; do
    if [ "$(stage_result "$a")" != ok ]; then
      echo "   skipped: the stage \"$a\" did not succeed"
      stage_end skipped
      return 0
    fi
  done
  "$@" || rc=$?
  if [ "$rc" -eq 0 ]; then
    stage_end ok
  else
    echo "   FAILED: \"$name\" ended with exit code $rc"
    stage_end FAILED
  fi
  return 0
}

# Ends the last stage; the outermost script prints the table. Returns 1
# when any stage of the run failed (the outermost script exits with it).
stage_summary() {
  stage_end
  local failed=0
  grep -qE '^ *[0-9]+ s  FAILED ' "$QMCH_STAGE_LOG" && failed=1
  if [ "$qmch_stage_owner" = 1 ]; then
    echo "== stages"
    cat "$QMCH_STAGE_LOG"
    printf '%6d s  %-10s %s\n' "$SECONDS" "$([ $failed = 0 ] && echo ok || echo FAILED)" "in all"
    rm -f "$QMCH_STAGE_LOG"
  fi
  return $failed
}
