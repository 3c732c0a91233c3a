#!/usr/bin/env bash
# Cross-builds KORVO.dll, korvo.exe (the tool with its panel) and every test suite for 64-bit
# Windows with mingw-w64 and runs the suites under Wine, against the simulated boards: the
# library's suites and the tool's (tests/windows/tool_test.sh, a ctest of the same build).
#
#   scripts/windows.sh [BUILD_DIR]        (default: build-windows/ in the source tree)
#
# Installs what is missing from Debian's archive when run as root; otherwise prints the apt-get
# line to run and stops (scripts/setup.sh). Needs no display: Wine runs headless, in a prefix of
# its own inside BUILD_DIR.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-"$ROOT/build-windows"}
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
TRIPLE=x86_64-w64-mingw32
GTEST_SRC=/usr/src/googletest

# --- Packages -----------------------------------------------------------------------------------
. "$ROOT/scripts/setup.sh"
. "$ROOT/scripts/windows-deps.sh"
korvo_require_packages cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 wine64 wine googletest curl python3
# The tool's header-only libraries for mingw, and the panel's chart library.
korvo_windows_tool_headers "$BUILD/tool-headers"
(cd "$ROOT" && korvo_panel_modules)

WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine)
# Wine started without address-space randomisation, as the toolchain file runs the tests (see there).
run_wine() {
    if setarch x86_64 -R true 2>/dev/null; then
        setarch x86_64 -R "$WINE" "$@"
    else
        "$WINE" "$@"
    fi
}
CMAKE_GEN=(-G Ninja)
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"

# --- Wine: a private prefix, no display, no prompts to install add-ons ---------------------------
export WINEPREFIX="$BUILD/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "windows.sh: creating the Wine prefix $WINEPREFIX"
    run_wine wineboot --init >/dev/null 2>&1 || true
    # The registry reaches the disk when the prefix's server ends.
    "$WINESERVER" -w 2>/dev/null || true
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "windows.sh: the Wine prefix could not be created" >&2
        exit 1
    fi
fi
# One server for the whole run, so that the many short test processes do not each start one. It
# serves this prefix only and is stopped on the way out. Wine's service processes start with the
# first program the server runs and keep that program's output descriptors: start them here, on
# /dev/null, or they would hold open the pipe of whichever test listing came first, and the build
# step reading it would wait for them until its time-out.
"$WINESERVER" -p 2>/dev/null || true
trap '"$WINESERVER" -k 2>/dev/null || true' EXIT
run_wine wineboot </dev/null >/dev/null 2>&1 || true

# --- GoogleTest for mingw, from Debian's source package -----------------------------------------
GTEST_PREFIX="$BUILD/googletest-mingw"
if [ ! -f "$GTEST_PREFIX/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "windows.sh: building GoogleTest for $TRIPLE"
    cmake -S "$GTEST_SRC" -B "$BUILD/googletest-build" "${CMAKE_GEN[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$GTEST_PREFIX" -DBUILD_GMOCK=ON -DBUILD_SHARED_LIBS=OFF \
        -Dgtest_build_tests=OFF -Dgtest_build_samples=OFF >/dev/null
    cmake --build "$BUILD/googletest-build" -j "$JOBS"
    cmake --install "$BUILD/googletest-build" >/dev/null
fi

# --- Configure, build (tests are listed under Wine as they are built), run -----------------------
cmake -S "$ROOT" -B "$BUILD" "${CMAKE_GEN[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DGTest_DIR="$GTEST_PREFIX/lib/cmake/GTest" -DKORVO_TOOL_HEADERS="$BUILD/tool-headers"
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
