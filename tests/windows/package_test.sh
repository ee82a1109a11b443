#!/usr/bin/env bash
# The Windows package as it is shipped: what it holds, that every DLL its
# programs load is in it or part of Windows, the resources of qmch.exe
# (icon, version information, manifest), the licence texts with libtcc's
# source, and that packing the same files again gives the same bytes.
#   package_test.sh <quillmarch-win64.zip> <pack.sh> <qmch.exe> <deps folder> <demo zip> <project root>
set -uo pipefail
package=$1 pack=$2 exe=$3 deps=$4 demo=$5 root=$6
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$package" -d "$work" || fail "the package does not unzip"
dir=$work/quillmarch

tcc_source=$(cd "$dir" && ls licenses/tcc-*-source.tar.gz 2>/dev/null | head -n 1)
expected="README.txt
SDL2.dll
demo/qmch.zip
libtcc.dll
licenses/BUILDING.libtcc.txt
licenses/COPYING.GCC-runtime.txt
licenses/COPYING.MinGW-w64-runtime.txt
licenses/COPYING.libtcc.txt
licenses/LICENSE.SDL2.txt
$tcc_source
qmch.exe"
listed=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$listed" = "$(LC_ALL=C sort <<<"$expected")" ] ||
  { diff <(LC_ALL=C sort <<<"$expected") <(echo "$listed") >&2; fail "the package holds other files than expected"; }
[ "$(unzip -Z1 "$package" | head -n 1 | cut -d/ -f1)" = quillmarch ] || fail "not one folder quillmarch/"

# Every DLL that an exe or DLL of the package loads: in the package, or one
# of Windows' own.
system="advapi32.dll comdlg32.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll
setupapi.dll shell32.dll user32.dll version.dll winmm.dll"
for f in "$dir"/*.exe "$dir"/*.dll; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$f" | awk '/DLL Name:/ {print tolower($3)}'); do
    [ -f "$dir/$dll" ] && continue
    [ -f "$dir/$(ls "$dir" | grep -ix "$dll")" ] 2>/dev/null && continue
    grep -qw "$dll" <<<"$system" || fail "$(basename "$f") needs $dll, which is neither in the package nor part of Windows"
  done
done
imports=$(x86_64-w64-mingw32-objdump -p "$dir/qmch.exe")
grep -qi "DLL Name: libtcc.dll" <<<"$imports" || fail "qmch.exe does not load libtcc.dll"

# Resources: version strings (UTF-16), the manifest's settings, an icon.
texts=$(strings -el "$dir/qmch.exe")
grep -qx "Quillmarch" <<<"$texts" || fail "no version information naming Quillmarch"
version=$(sed -n 's/^project(quillmarch VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
grep -qx "$version" <<<"$texts" || fail "no version $version in the version information"
for setting in '<activeCodePage[^>]*>UTF-8<' '<dpiAwareness[^>]*>PerMonitorV2' 'Microsoft.Windows.Common-Controls'; do
  grep -aq "$setting" "$dir/qmch.exe" || fail "the manifest lacks $setting"
done
grep -q '\.rsrc' <<<"$(x86_64-w64-mingw32-objdump -h "$dir/qmch.exe")" || fail "no resource section"
python3 - "$dir/qmch.exe" <<'PY' || fail "qmch.exe has no icon resource"
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
count = struct.unpack_from("<H", data, pe + 6)[0]
opt = struct.unpack_from("<H", data, pe + 20)[0]
sections = pe + 24 + opt
for i in range(count):
    name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, sections + 40 * i)
    if name.rstrip(b"\0") == b".rsrc":
        named, ids = struct.unpack_from("<HH", data, raw + 12)
        types = [struct.unpack_from("<I", data, raw + 16 + 8 * j)[0] for j in range(named + ids)]
        sys.exit(0 if 3 in types and 14 in types and 16 in types and 24 in types else 1)
sys.exit(1)
PY

# Licences: libtcc's text, exact source and build notes; the notices of the
# runtime linked into the programs.
grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$dir/licenses/COPYING.libtcc.txt" || fail "libtcc's LGPL text"
grep -q '/libtcc\.c$' <<<"$(tar -tzf "$dir/$tcc_source")" || fail "the libtcc source tarball has no libtcc.c"
grep -q "$(basename "$tcc_source")" "$dir/licenses/BUILDING.libtcc.txt" || fail "the build notes do not name the source"
grep -q "winpthreads" "$dir/licenses/COPYING.MinGW-w64-runtime.txt" || fail "no winpthreads notice"
grep -q "zlib" "$dir/licenses/LICENSE.SDL2.txt" 2>/dev/null || grep -qi "warranty" "$dir/licenses/LICENSE.SDL2.txt" ||
  fail "SDL2's licence"
grep -q "demo" "$dir/README.txt" || fail "the README does not tell how to play the demo set"
cmp -s "$dir/demo/qmch.zip" "$demo" || fail "the packed demo set differs from the build's"

# Packed again from the same files: the same bytes.
# (with the package's own time stamp: it was packed at an earlier commit
# when the build has not packed since)
epoch=$(python3 -c 'import calendar, sys, zipfile
print(calendar.timegm(zipfile.ZipFile(sys.argv[1]).infolist()[0].date_time))' "$package")
SOURCE_DATE_EPOCH=$epoch "$pack" "$work/again.zip" "$exe" "$deps" "$demo" "$root" || fail "packing again failed"
cmp -s "$package" "$work/again.zip" || fail "packing the same files twice gave different zips"
echo "package test passed: $(echo "$listed" | wc -l) files, $(du -k "$package" | cut -f1) KB; DLLs complete; icon, version and manifest in qmch.exe; licences and libtcc source in; packed twice the same"
