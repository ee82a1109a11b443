#!/usr/bin/env bash
# Applies the house style (.clang-format at the top of the checkout) to the
# C and C++ sources that git tracks.
#   tools/format.sh              format every source in place
#   tools/format.sh FILE...      format only these files
#   tools/format.sh --check      change nothing: list the files that differ, with
#                                the count of their lines that would change, and
#                                a total; exit status 1 when any differs
# Left alone: the code map tables in recomp/data/ (written by tools/codemap),
# the runtime header and the memory map that every generated program carries
# verbatim (their text is part of the generated C), the demo's assembly (not
# C), and the four instruction cores, whose opcode switches are written as tables (several
# case labels and a short case on one line) that clang-format cannot keep.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v clang-format >/dev/null || { echo "format.sh: clang-format is not installed (tools/install-packages.sh)" >&2; exit 2; }

kept_as_written='^(recomp/data/|runtime/qmch_v30\.h$|common/memory_map\.h$|board/z80\.cpp$|board/mcu8751\.cpp$|runtime/v30_interp\.cpp$|recomp/decoder\.cpp$)'

check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' | grep -Ev "$kept_as_written")
fi

if [ $check = 0 ]; then
  for f in "${files[@]}"; do
    # In place through a temporary file, replaced only when the output is whole.
    tmp=$(mktemp "$f.XXXXXX")
    if clang-format --style=file "$f" >"$tmp"; then
      if cmp -s "$f" "$tmp"; then rm -f "$tmp"; else chmod --reference="$f" "$tmp"; mv "$tmp" "$f"; fi
    else
      rm -f "$tmp"; echo "format.sh: clang-format failed on $f" >&2; exit 1
    fi
  done
  exit 0
fi

total=0; differ=0
for f in "${files[@]}"; do
  n=$(clang-format --style=file "$f" | diff -- "$f" - | grep -c '^<' || true)
  if [ "$n" -gt 0 ]; then
    printf '%6d  %s\n' "$n" "$f"
    total=$((total + n)); differ=$((differ + 1))
  fi
done
echo "$differ of ${#files[@]} files differ; $total lines would change"
[ $differ = 0 ]
