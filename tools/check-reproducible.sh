#!/usr/bin/env bash
# Builds a package twice from scratch, in two different folders and without
# the compiler cache, and compares the results byte for byte.
#   tools/check-reproducible.sh deb        the Debian package (tools/build-deb.sh)
#   tools/check-reproducible.sh windows    the Windows zip (tools/build-windows.sh)
# Prints the two SHA-256 sums; exit code 1 when they differ (the differing
# members are listed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?deb or windows}
export CCACHE_DISABLE=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for run in a b; do
  case $kind in
    deb)
      "$root/tools/build-deb.sh" "$scratch/build-$run" >/dev/null
      cp "$root"/dist/quillmarch_*_amd64.deb "$scratch/$run.pkg" ;;
    windows)
      "$root/tools/build-windows.sh" "$scratch/win-$run" >/dev/null
      cp "$root/dist/quillmarch-win64.zip" "$scratch/$run.pkg" ;;
    *) echo "deb or windows" >&2; exit 2 ;;
  esac
  echo "$run: $(sha256sum <"$scratch/$run.pkg" | cut -c1-64)"
done
if cmp -s "$scratch/a.pkg" "$scratch/b.pkg"; then
  echo "reproducible: the two builds are the same, byte for byte"
  exit 0
fi
mkdir "$scratch/xa" "$scratch/xb"
if [ "$kind" = deb ]; then
  dpkg-deb -R "$scratch/a.pkg" "$scratch/xa"; dpkg-deb -R "$scratch/b.pkg" "$scratch/xb"
else
  unzip -q "$scratch/a.pkg" -d "$scratch/xa"; unzip -q "$scratch/b.pkg" -d "$scratch/xb"
fi
diff -rq "$scratch/xa" "$scratch/xb" || true
exit 1
