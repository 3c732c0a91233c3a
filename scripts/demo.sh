#!/usr/bin/env bash
# Installs what the build needs, builds the library and runs the demonstration against simulated
# boards: several boards are plugged in, enumerated and listed, and one is unplugged in the middle
# of a transfer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
korvo_require_packages "${KORVO_NATIVE_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(korvo_jobs)" --target korvo_demo
./build/examples/korvo_demo
