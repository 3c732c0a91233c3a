#!/usr/bin/env bash
# Tries the Windows package as a user gets it: unzips korvo-VERSION-windows-x64.zip into a fresh
# folder and, in a fresh Wine prefix (a Windows with nothing of mingw's or of this build on it),
# runs korvo.exe from there, builds the sample C program examples/dio_loopback.c against the zip's
# KORVO.h and import library and runs it. Also checks what the zip holds: every file it promises,
# the .def file against the DLL's exports, DLLs of Windows' own only, and no path of the build
# machine in any file.
#   scripts/package-test-windows.sh [OUTPUT_DIR]     (default: build-win/, as scripts/package.sh
#                                                     --windows made it)
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
. scripts/setup.sh
korvo_require_packages gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine unzip python3 python3-numpy
out=$(realpath -m "${1:-build-win}")
version=$(sed -n 's/^project(KORVO VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=korvo-$version-windows-x64
zip=$out/$name.zip
[ -f "$zip" ] || { echo "no $zip: run scripts/package.sh --windows ${1:-} first" >&2; exit 1; }

work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
cleanup() {
    "$WINESERVER" -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# Without address-space randomisation, as the build's tests run (cmake/mingw-w64-x86_64.cmake).
FIXED=()
setarch x86_64 -R true 2>/dev/null && FIXED=(setarch x86_64 -R)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"; }
# win PROGRAM ARGS...: runs a Windows program; $out is its stdout and stderr with the carriage
# returns taken out, $rc its exit status.
win() {
    out=$("${FIXED[@]}" "$WINE" "$@" 2>&1 </dev/null | tr -d '\r')
    rc=${PIPESTATUS[0]}
}

echo "=== unzipping $zip into a fresh folder"
unzip -q "$zip" -d "$work/unpacked" || { echo "the zip does not unpack" >&2; exit 1; }
top=$work/unpacked/$name
for file in bin/KORVO.dll bin/korvo.exe include/KORVO.h lib/libKORVO.dll.a lib/KORVO.def README.txt \
    share/korvo/python/korvo/plot.py licenses/KORVO.txt licenses/CLI11.txt licenses/cpp-httplib.txt \
    licenses/nlohmann-json.txt licenses/uPlot.txt licenses/mingw-w64-gcc-runtime.txt licenses/mingw-w64-runtime.txt; do
    [ -f "$top/$file" ] || fail "the zip has no $name/$file"
done
expect_eq "everything under one folder" "$name" "$(ls "$work/unpacked")"

# No path of the build machine: the source tree, the output folder, /work.
leaks=$(grep -rlaF -e "$ROOT" -e "$out" -e /work/ "$top" | sed "s|$top/||")
expect_eq "files that name a path of the build machine" "" "$leaks"

# The binaries need Windows' own DLLs and each other, nothing of mingw's.
for binary in bin/KORVO.dll bin/korvo.exe; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$top/$binary" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | xargs)
    for dll in $dlls; do
        case "$dll" in
        kernel32.dll | msvcrt.dll | ws2_32.dll | bcrypt.dll | setupapi.dll | advapi32.dll | user32.dll | korvo.dll) ;;
        *) fail "$binary needs $dll, which Windows does not have" ;;
        esac
    done
done
# The .def file lists exactly what the DLL exports.
exports=$(x86_64-w64-mingw32-objdump -p "$top/bin/KORVO.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | LC_ALL=C sort)
listed=$(tr -d '\r' <"$top/lib/KORVO.def" | sed -n '/^EXPORTS/,$p' | sed '1d' | awk 'NF {print $1}' | LC_ALL=C sort)
[ -n "$exports" ] && [ "$exports" == "$listed" ] || fail "KORVO.def and the DLL's exports differ: $(diff <(echo "$listed") <(echo "$exports") | head -5)"

echo "=== korvo.exe in a fresh Wine prefix"
"${FIXED[@]}" "$WINE" wineboot --init >/dev/null 2>&1
cd "$work"
win "$top/bin/korvo.exe" --version
expect_eq "korvo.exe --version" "0 korvo $version (library $version)" "$rc $out"
win "$top/bin/korvo.exe" --sim 0x8145 list
expect_eq "list: exit status" "0" "$rc"
grep -q '^0 .*0x8145 .*SIM-8145 .*simulated' <<<"$out" || fail "korvo.exe --sim 0x8145 list: $out"
win "$top/bin/korvo.exe" --sim 0x8145 --sim-input 0=2.5 --sim-input 1=-1.75 adc acquire --channels 0-1 --range +-5 \
    --rate 1000 --samples 300 --out cap.csv
expect_eq "adc acquire" "0 300 scans of 2 channels at 1000 scans/s to cap.csv: complete, no gaps" "$rc $(tail -n 1 <<<"$out")"
"$KORVO_PYTHON" - "$work/cap.csv" <<'PYEOF' || fail "the recorded CSV"
import sys, numpy as np
lines = open(sys.argv[1], newline="").read().replace("\r\n", "\n").splitlines()
assert lines[0] == "time_s,ch0_V,ch1_V", lines[0]
d = np.array([[float(x) for x in l.split(",")] for l in lines[1:]])
assert d.shape == (300, 3), d.shape
assert np.allclose(d[:, 0], np.arange(300) / 1000.0), "time column"
assert np.allclose(d[:, 1], 2.5, atol=2e-4) and np.allclose(d[:, 2], -1.75, atol=2e-4), (d[:3])
PYEOF

echo "=== a C program built against the zip"
mkdir -p "$work/app"
x86_64-w64-mingw32-gcc -std=c11 -Wall -Wextra -Werror -I"$top/include" "$ROOT/examples/dio_loopback.c" \
    -L"$top/lib" -lKORVO -o "$work/app/dio_loopback.exe" || fail "building examples/dio_loopback.c against the zip"
cp "$top/bin/KORVO.dll" "$work/app/"
win "$work/app/dio_loopback.exe"
expect_eq "dio_loopback.exe: exit status" "0" "$rc"
grep -q '^wrote line 3 high, it reads back 1$' <<<"$out" || fail "dio_loopback.exe: $out"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of the Windows package failed" >&2
    exit 1
fi
echo "scripts/package-test-windows.sh: $zip passed"
