#!/usr/bin/env bash
# Packs the Windows package: one folder "quillmarch" in a zip.
#   pack.sh <out.zip> <qmch.exe> <deps folder> <demo qmch.zip> <project root>
#
#   quillmarch/qmch.exe           the game (icon, version, manifest inside)
#   quillmarch/SDL2.dll           SDL2 (zlib licence)
#   quillmarch/libtcc.dll         libtcc (LGPL 2.1), replaceable
#   quillmarch/demo/qmch.zip      the demo ROM set, built from demo/
#   quillmarch/README.txt         for the player
#   quillmarch/licenses/          the licence of every library in the package
#                                 (ENet's among them: it is linked into qmch.exe)
#                                 or linked into qmch.exe, libtcc's exact
#                                 source and how it was built
#
# Same inputs, same bytes: files in a fixed order, one fixed time stamp
# (SOURCE_DATE_EPOCH, else the last commit's time) for the files and the
# stripped exe's header, no extra fields.
set -euo pipefail
out=$(realpath -m "$1") exe=$2 deps=$3 demo=$4 root=$5
cross=x86_64-w64-mingw32
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
# Zip times count in two-second steps: an even time is kept exactly, so the
# package tells the time it was packed with. strip stamps the exe with it.
export SOURCE_DATE_EPOCH=$((epoch - epoch % 2))
epoch=$SOURCE_DATE_EPOCH

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir=$stage/quillmarch
mkdir -p "$dir/demo" "$dir/licenses"
cp "$exe" "$dir/qmch.exe"
$cross-strip --strip-unneeded "$dir/qmch.exe"
cp "$deps/sdl2/bin/SDL2.dll" "$deps/tcc/bin/libtcc.dll" "$dir/"
cp "$demo" "$dir/demo/qmch.zip"
sed 's/$/\r/' "$root/tools/windows/README.txt" >"$dir/README.txt"
cp "$deps/sdl2/share/LICENSE.SDL2.txt" "$deps/enet/share/LICENSE.ENet.txt" "$deps/tcc/share/"* "$deps/notices/"* "$dir/licenses/"
chmod -R u=rwX,go=rX "$dir"
find "$stage" -exec touch -h -d @"$epoch" {} +
rm -f "$out.tmp"
( cd "$stage" && find quillmarch | LC_ALL=C sort | TZ=UTC zip -q -X -9 -D "$out.tmp" -@ )
mv "$out.tmp" "$out"
