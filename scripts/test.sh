#!/usr/bin/env bash
# Installs what the build needs, then builds and runs every test suite:
#   build/         the release build with warnings as errors, and the benchmarks (built, not run:
#                  scripts/bench.sh runs them)
#   build-asan/    AddressSanitizer + UndefinedBehaviorSanitizer
#   build-tsan/    ThreadSanitizer
# After each build's suites, the panel's browser test (tests/panel/run.sh: headless Chromium) against
# that build's korvo tool; the release build's screenshots go to build/panel-screenshots/.
# With --windows it also cross-builds KORVO.dll and runs the suite under Wine (scripts/windows.sh).
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

windows=0
for arg in "$@"; do
    case "$arg" in
        --windows) windows=1 ;;
        *) echo "usage: scripts/test.sh [--windows]" >&2; exit 2 ;;
    esac
done

korvo_require_packages "${KORVO_NATIVE_PACKAGES[@]}"
korvo_panel_modules
jobs=$(korvo_jobs)

run_suite() {
    local dir=$1
    shift
    echo "=== $dir: configure and build"
    cmake -S . -B "$dir" -G Ninja -DKORVO_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    echo "=== $dir: tests"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_BUILD_BENCH=ON
echo "=== python: tests against build/libkorvo.so"
KORVO_LIBRARY="$PWD/build/libkorvo.so" "$KORVO_PYTHON" -m pytest -q -p no:cacheprovider python/tests
echo "=== panel: the browser test against build/tools/korvo/korvo"
bash tests/panel/run.sh "$PWD/build/tools/korvo/korvo" "$PWD/build/panel-screenshots"
asan=detect_leaks=1:abort_on_error=1 ubsan=print_stacktrace=1:halt_on_error=1
ASAN_OPTIONS=$asan UBSAN_OPTIONS=$ubsan run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=address
echo "=== panel: the browser test against build-asan/tools/korvo/korvo"
ASAN_OPTIONS=$asan UBSAN_OPTIONS=$ubsan bash tests/panel/run.sh "$PWD/build-asan/tools/korvo/korvo" "$PWD/build-asan/panel-screenshots"
tsan=halt_on_error=1:second_deadlock_stack=1
TSAN_OPTIONS=$tsan run_suite build-tsan -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=thread
echo "=== panel: the browser test against build-tsan/tools/korvo/korvo"
TSAN_OPTIONS=$tsan bash tests/panel/run.sh "$PWD/build-tsan/tools/korvo/korvo" "$PWD/build-tsan/panel-screenshots"

if [ "$windows" -eq 1 ]; then
    bash scripts/windows.sh
fi
echo "=== all suites passed"
