#!/usr/bin/env bash
# The panel in a real browser: starts `korvo panel` on simulated boards and drives the page in
# headless Chromium (puppeteer-core against the system's Chromium). Screenshots of each panel go
# to the folder given (default: the build folder's panel-screenshots/).
# Usage: tests/panel/run.sh [KORVO_TOOL [SCREENSHOT_DIR]]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
. scripts/setup.sh
tool="${1:-$root/build/tools/korvo/korvo}"
shots="${2:-$(dirname "$(dirname "$(dirname "$tool")")")/panel-screenshots}"

# Chromium from the system, Node.js for the driver; the driver itself from the pinned lock file.
korvo_require_packages chromium
korvo_require_npm
korvo_panel_modules
if ! "$tool" panel --help >/dev/null 2>&1; then
    echo "tests/panel: $tool has no panel subcommand (see the configure messages)" >&2
    exit 1
fi
mkdir -p "$shots"
KORVO_TOOL="$tool" KORVO_SCREENSHOTS="$shots" \
    node --test --test-concurrency=1 tests/panel/panel.test.mjs
echo "tests/panel: screenshots in $shots"
