# Sourced by the build and test scripts: names each stage and records how
# long it took, so that a run ends with a table of where its time went.
#   stage "optimised build"; ...commands...; stage "tests"; ...; stage_summary
# Nested scripts share one table through QMCH_STAGE_LOG (the outermost
# script creates it and prints it).
if [ -z "${QMCH_STAGE_LOG:-}" ]; then
  QMCH_STAGE_LOG=$(mktemp)
  export QMCH_STAGE_LOG
  qmch_stage_owner=1
else
  qmch_stage_owner=0
fi
qmch_stage_name=
qmch_stage_start=0

# Ends the stage in progress, if any, and records its seconds.
stage_end() {
  if [ -n "$qmch_stage_name" ]; then
    printf '%6d s  %s\n' $((SECONDS - qmch_stage_start)) "$qmch_stage_name" >>"$QMCH_STAGE_LOG"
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

# Ends the last stage; the outermost script prints the table.
stage_summary() {
  stage_end
  if [ "$qmch_stage_owner" = 1 ]; then
    echo "== time by stage"
    cat "$QMCH_STAGE_LOG"
    printf '%6d s  in all\n' "$SECONDS"
    rm -f "$QMCH_STAGE_LOG"
  fi
}
