#!/bin/sh
# Runs a test that needs the shared reference data, or reports it skipped
# (exit code 77, CTest's skip code here) with one line naming the folder
# where the data is expected when that folder is absent.
#   testdata_guard.sh <data folder> <test command...>
dir=$1
shift
if [ ! -d "$dir" ]; then
  echo "SKIPPED: reference data not found at $dir (see README.md, \"Reference data\")"
  exit 77
fi
exec "$@"
