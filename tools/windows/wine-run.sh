#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own Wine prefix
# (created on first use) and without Wine's debug chatter:
#   tools/windows/wine-run.sh program.exe [arguments...]
# The prefix lives in $QMCH_WINEPREFIX, by default build-win/wine in the
# project. The first start also starts a persistent wineserver and Wine's
# background services, with no terminal or pipe attached (a pipe they kept
# open would never see its end), so that later starts take a fraction of a
# second.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=${QMCH_WINEPREFIX:-$root/build-win/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# SDL2.dll, libtcc.dll and the tools built for Windows (nasm for the tests).
if [ -n "${QMCH_WIN_DEPS:-}" ]; then
  windeps="Z:${QMCH_WIN_DEPS//\//\\}"
  export WINEPATH="$windeps\\sdl2\\bin;$windeps\\tcc\\bin;$windeps\\nasm\\bin${WINEPATH:+;$WINEPATH}"
fi
mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX/.lock"
flock 9
socket=/tmp/.wine-$(id -u)/server-$(printf '%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))/socket
if [ ! -S "$socket" ]; then
  setsid wineserver -p </dev/null >/dev/null 2>&1 || true
  setsid -w wine wineboot -i </dev/null >/dev/null 2>&1 || true
fi
flock -u 9
exec 9>&-
exec wine "$@"
