#!/usr/bin/env bash
# Prints which top-level folder includes which (project headers only), one
# "from -> to (count)" line per pair, tests and benchmarks apart.
#   tools/include-graph.sh [--all]    --all: tests/ and bench/ too
set -euo pipefail
cd "$(dirname "$0")/.."
skip='^(tests|bench|build[^/]*)/'
[ "${1:-}" = "--all" ] && skip='^build[^/]*/'
git ls-files '*.h' '*.cpp' '*.c' |
  grep -Ev "$skip" |
  while read -r file; do
    from=${file%%/*}
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/[^"]*".*/\1/p' "$file" |
      while read -r to; do
        if [ "$to" != "$from" ] && [ -d "$to" ]; then echo "$from -> $to"; fi
      done
  done | sort | uniq -c | awk '{print $2, $3, $4, "(" $1 ")"}'
