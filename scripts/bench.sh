#!/usr/bin/env bash
# Builds and runs the benchmarks (bench/) against simulated boards, then prints each figure as a
# ratio of two measurements taken in this same run, beside its target.
#
#   scripts/bench.sh [BENCHMARK OPTIONS...]    e.g. --benchmark_repetitions=5
#
# The build is build-bench/ in the source tree, in the library's default build type, without the
# test suites. The raw measurements are kept in build-bench/bench.json. Exits 1 when a figure
# misses its target, 2 when one could not be measured.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
. scripts/setup.sh
korvo_require_packages "${KORVO_NATIVE_PACKAGES[@]}"

BUILD="$ROOT/build-bench"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_WERROR=ON -DKORVO_BUILD_TESTS=OFF \
    -DKORVO_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$(korvo_jobs)" --target korvo_bench
[ -x "$BUILD/bench/korvo_bench" ] || { echo "bench.sh: Google Benchmark was not found" >&2; exit 2; }

RESULTS="$BUILD/bench.json"
"$BUILD/bench/korvo_bench" --benchmark_out="$RESULTS" --benchmark_out_format=json "$@"

# The measurements as "benchmark key value" lines: one line per figure of each benchmark, from its
# median when the run was repeated, else from its one run. Benchmark names lose their "/..." tail.
MEASURED=$(awk '
    function flush() {
        if (run == "") return
        if (type == "aggregate" && aggregate != "median") { reset(); return }
        if (type != "aggregate" && (run in median)) { reset(); return }
        if (type == "aggregate") median[run] = 1
        for (k in field) value[run, k] = field[k]
        names[run] = 1
        reset()
    }
    function reset() { run = ""; type = ""; aggregate = ""; split("", field) }
    /^ *"run_name": / { v = $2; gsub(/[",]/, "", v); sub(/\/.*/, "", v); run = v }
    /^ *"run_type": / { v = $2; gsub(/[",]/, "", v); type = v }
    /^ *"aggregate_name": / { v = $2; gsub(/[",]/, "", v); aggregate = v }
    /^ *"[a-z_]+": -?[0-9]/ { k = $1; gsub(/[":]/, "", k); v = $2; sub(/,$/, "", v); field[k] = v }
    /^ *}/ { flush() }
    END { for (key in value) { split(key, part, SUBSEP); print part[1], part[2], value[key] } }
' "$RESULTS")

get() {  # benchmark key -> value, or nothing
    awk -v b="$1" -v k="$2" '$1 == b && $2 == k { print $3 }' <<<"$MEASURED"
}

missed=0
unmeasured=0
# figure LABEL VALUE TARGET UNIT-TEXT [at-most]: prints one line; VALUE must reach TARGET (or, with
# at-most, stay at or under it).
figure() {
    local label=$1 value=$2 target=$3 text=$4 most=${5:-}
    if [ -z "$value" ]; then
        printf '  %-64s not measured\n' "$label"
        unmeasured=1
        return
    fi
    local relation=">=" miss=SHORT
    [ -n "$most" ] && relation="<=" miss=OVER
    if awk -v v="$value" -v t="$target" -v most="$most" 'BEGIN { exit !(most != "" ? v + 0 <= t + 0 : v + 0 >= t + 0) }'; then
        printf '  %-64s %8.2fx  (target %s %sx) %s\n' "$label" "$value" "$relation" "$target" "$text"
    else
        printf '  %-64s %8.2fx  (target %s %sx) %s %s\n' "$label" "$value" "$relation" "$target" "$miss" "$text"
        missed=1
    fi
}
check() {  # VALUE CONDITION-ON-b MESSAGE: a measured count that must meet the condition
    if [ -n "$1" ] && ! awk -v b="$1" "BEGIN { exit !($2) }"; then
        echo "  $3"
        missed=1
    fi
}
ratio() {  # numerator denominator -> numerator / denominator, or nothing
    [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 > 0) printf "%.6f", a / b }'
}

echo
echo "Figures of this run (ratios of measurements taken side by side):"

memcpy=$(get Memcpy64MiB bytes_per_second)
bulk=$(get BulkAcquire64MiB bytes_per_second)
figure "ADC_BulkAcquire of 64 MiB / memcpy of 64 MiB" "$(ratio "$bulk" "$memcpy")" 0.5 \
    "$(awk -v a="$bulk" -v b="$memcpy" 'BEGIN { if (a != "" && b != "") printf "(%.0f vs %.0f MB/s)", a / 1e6, b / 1e6 }')"

# The USB 2.0 high-speed bulk ceiling: 13 transfers of 512 bytes per 125 us microframe.
usb=53248000
cont=$(get ContinuousChecked bytes_per_second)
samples=$(get ContinuousChecked samples)
breaks=$(get ContinuousChecked breaks)
figure "continuous acquisition / USB 2.0 high-speed bulk (53.248 MB/s)" "$(ratio "$cont" "$usb")" 20 \
    "$(awk -v a="$cont" -v s="$samples" -v b="$breaks" 'BEGIN { if (a != "") printf "(%.0f MB/s, %.3g samples, %d breaks)", a / 1e6, s, b }')"
awk -v m="$(get ContinuousChecked pool_max)" -v b="$(get ContinuousChecked pool_base)" \
    -v s="$(get ContinuousChecked buffer_bytes)" 'BEGIN { if (m != "" && m > b)
        printf "      (unpaced, the board outruns the checking callback: the pool grew from %d to %d buffers, %.0f MB)\n", b, m, m * s / 1e6 }'
check "$breaks" "b == 0" "continuous acquisition lost or reordered samples ($breaks breaks)"
check "$samples" "b >= 1e8" "continuous acquisition ran short of 1e8 samples ($samples)"

bulkBreaks=$(get BulkAcquire64MiB breaks)
check "$bulkBreaks" "b == 0" "the bulk acquisition's data did not follow the counting pattern ($bulkBreaks breaks)"

readdata=$(get RingReadDataVolts items_per_second)
loop=$(get HandConversionLoop items_per_second)
figure "ADC_ReadData in volts / a hand-written conversion loop" "$(ratio "$readdata" "$loop")" 0.8 \
    "$(awk -v a="$readdata" -v b="$loop" 'BEGIN { if (a != "" && b != "") printf "(%.0f vs %.0f Msamples/s)", a / 1e6, b / 1e6 }')"

wrong=$(get RingReadDataVolts wrong)
check "$wrong" "b == 0" "ADC_ReadData returned $wrong values that are not the conversion of the counting pattern"

base=$(get ContinuousPool pool_base)
largest=$(get ContinuousPool pool_max)
# Shown as base / largest: 1.00x when the pool never grew.
figure "pool: base size / largest size, callback keeping up" "$(ratio "$base" "$largest")" 1 \
    "$(awk -v b="$base" -v m="$largest" 'BEGIN { if (b != "") printf "(%d buffers at start, %d at most)", b, m }')"

family=$(get FamilyCallAgainstRawTransfer family_ns)
raw=$(get FamilyCallAgainstRawTransfer raw_ns)
# Time per call of the family's export over the bare transfer's, timed in alternating rounds.
figure "DIO_ReadAll / GenericVendorRead of the same request (time per call)" "$(ratio "$family" "$raw")" 1.08 \
    "$(awk -v a="$family" -v b="$raw" 'BEGIN { if (a != "" && b != "") printf "(%.0f vs %.0f ns per call)", a, b }')" at-most

[ "$unmeasured" -eq 0 ] || exit 2
[ "$missed" -eq 0 ] || exit 1
