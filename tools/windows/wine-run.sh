#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own Wine prefix
# (created on first use) and without Wine's debug chatter:
#   tools/windows/wine-run.sh program.exe [arguments...]
#   tools/windows/wine-run.sh --new-server    ends the prefix's wineserver
# Wine's desktop process draws the windows of every program of a prefix on
# the display it was started with (none, when a test without a display
# started it): a test that shows windows on its own display ends the
# server first, and the next start brings up one on that display.
# The prefix lives in $QMCH_WINEPREFIX, by default build-win/wine in the
# project. The first start also starts a persistent wineserver and Wine's
# background services, with no terminal or pipe attached (a pipe they kept
# open would never see its end), so that later starts take a fraction of a
# second. Wine's crash dialog is turned off in the prefix at its first start.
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
if [ "${1:-}" = "--new-server" ]; then
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  exit 0
fi
exec 9>"$WINEPREFIX/.lock"
flock 9
socket=/tmp/.wine-$(id -u)/server-$(printf '%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))/socket
if [ ! -S "$socket" ]; then
  setsid wineserver -p </dev/null >/dev/null 2>&1 || true
  setsid -w wine wineboot -i </dev/null >/dev/null 2>&1 || true
  # A program that crashes under test ends with its exit code; Wine's
  # "Wine Debugger" dialog would wait for someone to close it.
  if [ ! -f "$WINEPREFIX/.no-crash-dialog" ]; then
    setsid -w wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      </dev/null >/dev/null 2>&1 && touch "$WINEPREFIX/.no-crash-dialog"
  fi
fi
flock -u 9
exec 9>&-
exec wine "$@"
