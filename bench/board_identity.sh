#!/usr/bin/env bash
# Whether the board still shows and plays exactly what it did: 3000 frames
# of the attract mode and of the replayed game (bench/game_input.txt) on the
# demo set, their picture hash lists and WAV files as SHA-256, checked
# against bench/board_identity.sha256. Speed work must leave them all
# unchanged; a change that is meant to alter the picture or the sound
# updates that file in the same commit and says why.
#   bench/board_identity.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runner=$build/qmch-headless
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$runner" --assets "$work/assets" --setup "$build/demo/qmch.zip" --frames 1 >/dev/null 2>&1
run() { # name, runner arguments...
  local name=$1; shift
  "$runner" --assets "$work/assets" --frames 3000 --hashes "$work/$name-hashes.txt" --wav "$work/$name.wav" "$@" \
    >/dev/null 2>&1
}
run attract
run game --input "$root/bench/game_input.txt"
(cd "$work" && sha256sum attract-hashes.txt attract.wav game-hashes.txt game.wav) >"$work/now.sha256"
if diff -u "$root/bench/board_identity.sha256" "$work/now.sha256"; then
  echo "pictures and sound unchanged"
else
  echo "pictures or sound changed" >&2
  exit 1
fi
