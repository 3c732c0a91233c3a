#!/usr/bin/env bash
# The long run of the model-based random tests (tests/model): threads driving simulated boards
# through random sequences of real operations, every result checked against a model of the board.
# CI runs a bounded run through CTest (Model.RandomSequences); this runs longer, in every build
# that scripts/test.sh makes (build/, build-asan/, build-tsan/), building what is missing.
#
#   scripts/model-test.sh [--seconds S] [--runs N] [--seed SEED] [--threads T] [--steps N]
#                         [--build DIR]... [--lenient]
#
# --seconds  how long each run goes on (default 120); --runs  runs per build, each with a new seed
# unless --seed gives one (default 1); --threads  threads per run (default 4); --steps  steps per
# thread (default: as many as the time allows; give it with --seed to replay a failure exactly as
# the failure message says); --build  a build directory to use instead of the three (repeatable; one
# that does not exist is configured like scripts/test.sh does, as a release build unless its name
# ends in -asan or -tsan); --lenient skips a run that met only faults listed as being mended.
# Each run prints its seed; a failure prints the replay command. Exits 1 when a run failed.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
. scripts/setup.sh

seconds=120 runs=1 seed="" threads=4 steps="" strict=1
builds=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --threads) threads=$2; shift 2 ;;
        --steps) steps=$2; shift 2 ;;
        --build) builds+=("$2"); shift 2 ;;
        --lenient) strict=0; shift ;;
        *) sed -n '2,17p' "$0" >&2; exit 2 ;;
    esac
done
for number in "$seconds" "$runs" "$threads" ${steps:+"$steps"}; do
    case "$number" in
        ''|*[!0-9]*) echo "model-test.sh: '$number' is not a whole number" >&2; exit 2 ;;
    esac
done
[ ${#builds[@]} -eq 0 ] && builds=(build build-asan build-tsan)

korvo_require_packages "${KORVO_NATIVE_PACKAGES[@]}"
jobs=$(korvo_jobs)

# The build's sanitizer and type from its name, as scripts/test.sh names them.
configure() {
    local dir=$1
    case "$dir" in
        *-asan) cmake -S . -B "$dir" -G Ninja -DKORVO_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=address >/dev/null ;;
        *-tsan) cmake -S . -B "$dir" -G Ninja -DKORVO_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=thread >/dev/null ;;
        *) cmake -S . -B "$dir" -G Ninja -DKORVO_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ;;
    esac
}

passed=0 failed=0 skipped=0
for dir in "${builds[@]}"; do
    [ -f "$dir/CMakeCache.txt" ] || configure "$dir"
    echo "=== $dir: build the model tests"
    cmake --build "$dir" -j "$jobs" --target korvo_tests_model >/dev/null
    for ((run = 1; run <= runs; run++)); do
        run_seed=${seed:-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')}
        case "$run_seed" in 0x*|0X*) ;; *[!0-9]*) run_seed=0x$run_seed ;; esac
        log=$(mktemp)
        echo "=== $dir: run $run of $runs, seed $run_seed, $threads threads, ${seconds} s"
        set +e
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            KORVO_MODEL_SEED=$run_seed KORVO_MODEL_THREADS=$threads KORVO_MODEL_SECONDS=$seconds \
            KORVO_MODEL_STEPS=${steps:-1000000000000} KORVO_MODEL_STRICT=$strict \
            "$dir/tests/korvo_tests_model" --gtest_filter=Model.RandomSequences >"$log" 2>&1
        status=$?
        set -e
        grep -E '^model: [0-9]+ steps' "$log" || true
        if [ "$status" -ne 0 ]; then
            failed=$((failed + 1))
            cat "$log"
            echo "=== $dir: seed $run_seed FAILED"
        elif grep -q '^\[  SKIPPED \]' "$log"; then
            skipped=$((skipped + 1))
            grep -E '^thread [0-9]+ .*step|known fault' "$log" | sort -u || true
            echo "=== $dir: seed $run_seed met only faults known to be mended (skipped)"
        else
            passed=$((passed + 1))
        fi
        rm -f "$log"
    done
done
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
