#!/usr/bin/env bash
# The soak: 10^9 samples through continuous acquisition and 10^8 through the ring, on an unpaced
# simulated board streaming the counting pattern (tools/soak). CI runs only a short soak of 20 s
# (the test Soak.Short of every test build); this is the long one.
#
#   scripts/soak.sh [--samples N] [--ring-samples N] [--seconds S]   e.g. --samples 1e8, --seconds 600
#
# --samples sets the continuous run (default 1e9); the ring gets a tenth of it unless
# --ring-samples says otherwise. --seconds S soaks for S seconds instead, half for each run (with
# a count too: whichever comes first). The build is build-soak/ in the source tree, a Release build
# without the test suites. Prints the figures; exits 1 on any lost, reordered, miscounted or
# misaligned sample, 2 when the soak could not run.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
. scripts/setup.sh
korvo_require_packages cmake ninja-build g++ pkg-config

BUILD="$ROOT/build-soak"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_WERROR=ON -DKORVO_BUILD_TESTS=OFF \
    -DKORVO_BUILD_BENCH=OFF -DKORVO_BUILD_SOAK=ON >/dev/null
cmake --build "$BUILD" -j "$(korvo_jobs)" --target korvo_soak
exec "$BUILD/tools/soak/korvo_soak" "$@"
