#!/usr/bin/env bash
# Installs what the build needs, builds the library and runs the demonstration against simulated
# boards: several boards are plugged in, enumerated and listed, and one is unplugged in the middle
# of a transfer; then the same kind of tour through the korvo tool: boards listed, digital lines
# written with their USB requests shown, a scan in volts, and a one-second capture of a sine with
# its plot (demo-capture.csv and demo-capture.png in the current folder).
set -euo pipefail
# The capture and its plot go to the folder the demo is run from; the build stays in the
# repository's build/.
here=$PWD
cd "$(dirname "$0")/.."
. scripts/setup.sh
korvo_require_packages "${KORVO_NATIVE_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(korvo_jobs)" --target korvo_demo korvo_tool
./build/examples/korvo_demo

K=./build/tools/korvo/korvo
run() {
    echo
    echo "\$ korvo $*"
    "$K" "$@"
}
run --sim 0x8145,0x8001 list
run --sim 0x8001 --trace dio write --byte 0 0x5A
run --sim 0x8145 --sim-input 0=1.5 --sim-input 1=-2.25 adc scan --channels 0-3 --range +-5
run --sim 0x8145 --sim-input 0=sine:5:3 --sim-input 1=square:2:1.5 adc acquire --channels 0-3 \
    --range +-10 --seconds 1 --out "$here/demo-capture.csv" --plot "$here/demo-capture.png"
echo
echo "The capture and its plot: $here/demo-capture.csv, $here/demo-capture.png"
