#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/: the library's sources compiled again by clang with libFuzzer,
# ASan and UBSan) and runs each for SECONDS seconds (default 10) on a copy of its seed corpus.
# Prints one line per target: executions, findings (crashes, leaks, time-outs, sanitizer
# reports) and the corpus size at the end. Everything a run makes stays under build-fuzz/:
#   build-fuzz/run/<target>/corpus     the corpus the run grew from the seeds
#   build-fuzz/run/<target>/findings   the inputs of its findings (crash-*, leak-*, timeout-*)
#   build-fuzz/run/<target>/log        libFuzzer's output
# A finding is reproduced by running the target on its file: build-fuzz/fuzz_<target> FILE.
# Exits non-zero when a target found something.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

seconds=${1:-10}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 2; }
shift $(( $# > 0 ? 1 : 0 ))

korvo_require_packages cmake ninja-build clang-19 libclang-rt-19-dev llvm-19
build="$PWD/build-fuzz"
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
cmake --build "$build" -j "$(korvo_jobs)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for exe in "$build"/fuzz_*; do targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi

export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
found=0
printf '%-16s %12s %9s %8s\n' target executions findings corpus
for name in "${targets[@]}"; do
    exe="$build/fuzz_$name"
    [ -x "$exe" ] || { echo "no fuzz target $name" >&2; exit 2; }
    work="$build/run/$name"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings"
    cp fuzz/corpus/"$name"/* "$work/corpus/"
    dict=()
    [ -f "fuzz/$name.dict" ] && dict=(-dict="$PWD/fuzz/$name.dict")
    # A single input that takes 10 s is a hang of its own (time-out finding).
    "$exe" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1 || true
    execs=$(awk '/stat::number_of_executed_units/ {n = $2} END {print n}' "$work/log")
    findings=$(find "$work/findings" -type f | wc -l)
    corpus=$(find "$work/corpus" -type f | wc -l)
    printf '%-16s %12s %9s %8s\n' "$name" "${execs:-?}" "$findings" "$corpus"
    if [ "$findings" -ne 0 ] || [ -z "$execs" ]; then
        found=1
        echo "  see ${work#$PWD/}/log" >&2
    fi
done
exit $found
