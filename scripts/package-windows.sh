#!/usr/bin/env bash
# Builds the Windows package of KORVO, korvo-VERSION-windows-x64.zip, from the working tree:
#   scripts/package.sh --windows [OUTPUT_DIR]      (default: build-win/; this script does the work)
# A Release cross-build with mingw-w64 (static runtime, so no DLL of mingw's is needed) is
# installed into a staging tree and zipped with the .def file of the export table, the licences of
# everything linked or built in, and README.txt (scripts/windows/README.txt). The zip is checked by
# scripts/package-test-windows.sh.
#
# KORVO_WINDOWS_BUILD=DIR packages the Release build that scripts/windows.sh made in DIR (the same
# sources and settings with the test suites besides) instead of building again, as CI does.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
. scripts/setup.sh
. scripts/windows-deps.sh
korvo_require_packages cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 zip
korvo_panel_modules

out=$(realpath -m "${1:-build-win}")
version=$(sed -n 's/^project(KORVO VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
name=korvo-$version-windows-x64
build=$out/build
stage=$out/$name
mkdir -p "$out"
headers=$out/tool-headers
if [ -n "${KORVO_WINDOWS_BUILD:-}" ]; then
    build=$(realpath "$KORVO_WINDOWS_BUILD")
    cache=$build/CMakeCache.txt
    grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$cache" && grep -q '^CMAKE_TOOLCHAIN_FILE:.*mingw-w64-x86_64.cmake$' "$cache" || {
        echo "$build is not a Release build for Windows (scripts/windows.sh makes one)" >&2
        exit 1
    }
    headers=$(sed -n 's/^KORVO_TOOL_HEADERS:PATH=//p' "$cache")
    echo "=== packaging the Windows build in $build"
else
    korvo_windows_tool_headers "$headers"
    echo "=== building korvo $version for Windows in $build"
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF -DKORVO_PANEL_NPM=OFF \
        -DKORVO_TOOL_HEADERS="$headers" >"$out/configure.log" || { cat "$out/configure.log" >&2; exit 1; }
fi
cmake --build "$build" -j "$(korvo_jobs)"
# The package is the tool with its panel, or nothing.
grep -q 'KORVO_TOOL_PANEL=1' "$build/build.ninja" && [ -f "$build/tools/korvo/korvo.exe" ] || {
    echo "the Windows build in $build has no korvo.exe with its panel (see its configure output)" >&2
    exit 1
}

rm -rf "$stage" "$out/$name.zip"
cmake --install "$build" --prefix "$stage" >/dev/null
# Symbols are of no use to a user and name the build's objects.
x86_64-w64-mingw32-strip --strip-unneeded "$stage/bin/KORVO.dll" "$stage/bin/korvo.exe"
cp "$build/generated/KORVO.def" "$stage/lib/KORVO.def"
mkdir -p "$stage/licenses"
if [ -f LICENSE ]; then
    cp LICENSE "$stage/licenses/KORVO.txt"
else
    # The project's own terms, as its Debian packages state them.
    sed -n '/^License: KORVO$/,/^$/p' debian/copyright | sed '1d;s/^ //;s/^\.$//' >"$stage/licenses/KORVO.txt"
fi
cp "$headers"/licenses/*.txt "$stage/licenses/"
cp tools/korvo/panel/node_modules/uplot/LICENSE "$stage/licenses/uPlot.txt"
# The runtime linked into both binaries: GCC's (libgcc, libstdc++: GPL with the runtime library
# exception) and mingw-w64's (its C runtime and winpthreads).
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/mingw-w64-gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licenses/mingw-w64-runtime.txt"
sed "s/@VERSION@/$version/g" scripts/windows/README.txt | sed 's/$/\r/' >"$stage/README.txt"

# The same zip from the same tree: entries in name order, dated by the last commit.
stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
find "$stage" -exec touch -h -d "@$stamp" {} +
(cd "$out" && find "$name" -print | LC_ALL=C sort | TZ=UTC zip -X -q -@ "$name.zip")
echo "=== $out/$name.zip:"
unzip -l "$out/$name.zip" | tail -n +4 | head -n -2 | awk '{print "  " $4}'
