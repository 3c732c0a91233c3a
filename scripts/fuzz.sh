#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/: the library's sources compiled again by clang with libFuzzer,
# ASan and UBSan) and runs each on a copy of its seed corpus, for SECONDS seconds (default 10), or
# for a number of executions. Prints one line per target: executions, executions per second,
# findings (crashes, leaks, time-outs, sanitizer reports, broken properties) and the corpus size
# at the end. Everything a run makes stays under build-fuzz/ (or $KORVO_FUZZ_BUILD):
#   build-fuzz/run/<target>/corpus     the corpus the run grew from the seeds
#   build-fuzz/run/<target>/findings   the inputs of its findings (crash-*, leak-*, timeout-*)
#   build-fuzz/run/<target>/log.N      libFuzzer's output, one per worker
# A finding is reproduced by running the target on its file: build-fuzz/fuzz_<target> FILE.
# Exits non-zero when a target found something.
#
# Usage: scripts/fuzz.sh [SECONDS] [--runs N] [--workers W] [TARGET...]
#   --runs N     run each target for N executions instead of for a time
#   --workers W  W processes per target on one shared corpus (the executions are shared out)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

usage() { echo "usage: scripts/fuzz.sh [SECONDS] [--runs N] [--workers W] [TARGET...]" >&2; exit 2; }
seconds=10 runs=0 workers=1 targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) [[ "${2:-}" =~ ^[0-9]+$ ]] || usage; runs=$2; shift 2 ;;
        --workers) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage; workers=$2; shift 2 ;;
        -*) usage ;;
        *) if [[ "$1" =~ ^[0-9]+$ ]] && [ ${#targets[@]} -eq 0 ]; then seconds=$1; else targets+=("$1"); fi; shift ;;
    esac
done

korvo_require_packages cmake ninja-build clang-19 libclang-rt-19-dev llvm-19
build="${KORVO_FUZZ_BUILD:-$PWD/build-fuzz}"
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
cmake --build "$build" -j "$(korvo_jobs)" >/dev/null

if [ ${#targets[@]} -eq 0 ]; then
    for exe in "$build"/fuzz_*; do targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi

export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
found=0
printf '%-16s %12s %8s %9s %8s\n' target executions exec/s findings corpus
for name in "${targets[@]}"; do
    exe="$build/fuzz_$name"
    [ -x "$exe" ] || { echo "no fuzz target $name" >&2; exit 2; }
    work="$build/run/$name"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings"
    cp fuzz/corpus/"$name"/* "$work/corpus/"
    flags=(-timeout=10 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/findings/")
    [ -f "fuzz/$name.dict" ] && flags+=(-dict="$PWD/fuzz/$name.dict")
    # Target-specific libFuzzer flags, one a line (see the file for why).
    [ -f "fuzz/$name.options" ] && while read -r flag; do flags+=("$flag"); done < <(grep -v '^#' "fuzz/$name.options")
    if [ "$runs" -gt 0 ]; then
        flags+=(-runs=$(( (runs + workers - 1) / workers )))
    else
        flags+=(-max_total_time="$seconds")
    fi
    start=$(date +%s)
    pids=()
    for ((w = 0; w < workers; ++w)); do
        "$exe" "${flags[@]}" "$work/corpus" >"$work/log.$w" 2>&1 &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || true; done
    elapsed=$(( $(date +%s) - start ))
    execs=0
    for ((w = 0; w < workers; ++w)); do
        n=$(awk '/stat::number_of_executed_units/ {n = $2} END {print n + 0}' "$work/log.$w")
        [ "$n" -gt 0 ] || { found=1; echo "  worker $w of $name ended without its figures: see ${work#$PWD/}/log.$w" >&2; }
        execs=$(( execs + n ))
    done
    findings=$(find "$work/findings" -type f | wc -l)
    corpus=$(find "$work/corpus" -type f | wc -l)
    printf '%-16s %12s %8s %9s %8s\n' "$name" "$execs" "$(( execs / (elapsed > 0 ? elapsed : 1) ))" "$findings" "$corpus"
    if [ "$findings" -ne 0 ]; then
        found=1
        echo "  see ${work#$PWD/}/findings and log.*" >&2
    fi
done
exit $found
