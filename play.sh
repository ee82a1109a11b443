#!/usr/bin/env bash
# Installs what is missing, builds the game and the demo set (only what
# playing needs), imports the demo ROM set on the first run and starts the
# game. Each step is named, and a long one says every ten seconds that it is
# still at work (the build with its progress). Without a display it says so
# and renders a few seconds on a virtual display into out/ instead.
set -euo pipefail
cd "$(dirname "$0")"

# run_showing <what> <command...>: runs the command with its output in a
# log, telling every ten seconds how long it has been at work and, for a
# build, how far it got ("step 120/342"); on failure it shows the log.
run_showing() {
  local what=$1 log pid rc=0 start=$SECONDS told=$SECONDS progress
  shift
  log=$(mktemp)
  "$@" >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    # Counted on the clock, so that a busy machine still hears every 10 s.
    [ $((SECONDS - told)) -ge 9 ] && kill -0 "$pid" 2>/dev/null || continue
    told=$SECONDS
    progress=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" | tail -n 1 | tr -d '[]' || true)
    echo "   $what: $((SECONDS - start)) s${progress:+, step $progress}"
  done
  wait "$pid" || rc=$?
  if [ "$rc" -ne 0 ]; then
    cat "$log" >&2
    echo "$what failed" >&2
  fi
  rm -f "$log"
  return "$rc"
}

echo "== 1/3 packages: installing what is missing (tools/packages.txt)"
run_showing "packages" tools/install-packages.sh
echo "== 2/3 building the game and the demo set (the first time takes a few minutes; README.md, Playing)"
QMCH_BUILD_TARGETS="qmch demo_set" QMCH_BUILD_PROGRESS=1 \
  run_showing "build" tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

args=()
if [ ! -f build/assets/qmch/setup.txt ] && [ -f build/demo/qmch.zip ]; then
  args=(--setup build/demo/qmch.zip)
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: rendering a few seconds headless into out/ instead."
  exec tools/play-headless.sh out "${args[@]}"
fi
echo "== 3/3 starting the game${args:+ (setting up the demo set first)}"
exec build/qmch "${args[@]}"
