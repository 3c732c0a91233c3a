#!/usr/bin/env bash
# Builds the references:
#   build-docs/html/api/      the C API from include/KORVO.h (Doxygen; docs/Doxyfile): a page per
#                             family, the result codes, the extension API
#   build-docs/html/python/   the Python package from its docstrings (Sphinx; docs/python/)
# Any warning fails the build, so an export without its comment in KORVO.h stops it. The only
# warnings let through are Doxygen's "not documented" for the names in docs/api/undocumented.txt
# (no exported function among them), and a name there that is documented now fails too.
# Sphinx imports the package over the library of build-docs/ (built here), or the one that
# KORVO_LIBRARY names.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

KORVO_DOCS_PACKAGES=(doxygen python3 python3-sphinx python3-numpy cmake ninja-build g++ pkg-config)
korvo_require_packages "${KORVO_DOCS_PACKAGES[@]}"

out=build-docs
version=$(sed -n 's/^project(KORVO VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf "$out/html" "$out/doxygen" "$out/doctrees"
mkdir -p "$out/html" "$out/doxygen"

echo "=== C API reference (Doxygen)"
known=$(sed -e '/^#/d' -e '/^$/d' docs/api/undocumented.txt)
for name in $known; do
    if grep -qE "^KORVO_API .*[^A-Za-z0-9_]${name}\(" include/KORVO.h; then
        echo "docs/api/undocumented.txt: $name is an exported function; it must have its comment" >&2
        exit 1
    fi
done
warnings="$out/doxygen/warnings.log"
{ cat docs/Doxyfile; echo "WARN_AS_ERROR = NO"; echo "WARN_LOGFILE = $warnings"; } |
    KORVO_VERSION="$version" KORVO_DOCS_OUT="$out/doxygen" doxygen - >/dev/null
"$KORVO_PYTHON" - "$warnings" docs/api/undocumented.txt <<'PYEOF' || { echo "the C API reference has warnings (above)" >&2; exit 1; }
import re, sys
known = {l.strip() for l in open(sys.argv[2]) if l.strip() and not l.startswith("#")}
seen, failed = set(), False
for line in open(sys.argv[1]):
    line = line.rstrip("\n")
    if not line.strip():
        continue
    m = re.search(r"(?:Member|Compound) (\w+).* is not documented\.$", line)
    if m:
        struct = re.search(r" of struct (\w+) is not documented\.$", line)
        key = (struct.group(1) + "::" if struct else "") + m.group(1)
        if key in known:
            seen.add(key)
            continue
    print(line, file=sys.stderr)
    failed = True
for name in sorted(known - seen):
    print("docs/api/undocumented.txt: %s is documented now (or gone): take it off the list" % name, file=sys.stderr)
    failed = True
sys.exit(1 if failed else 0)
PYEOF
mv "$out/doxygen/html" "$out/html/api"

echo "=== Python reference (Sphinx)"
library=${KORVO_LIBRARY:-}
if [ -z "$library" ]; then
    cmake -S . -B "$out/build" -G Ninja -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF >/dev/null
    cmake --build "$out/build" -j "$(korvo_jobs)" --target korvo >/dev/null
    library=$PWD/$out/build/libkorvo.so
fi
KORVO_LIBRARY="$library" "$KORVO_PYTHON" -m sphinx -W --keep-going -q -b html -d "$out/doctrees" \
    docs/python "$out/html/python"
echo "=== references in $out/html/api/index.html and $out/html/python/index.html"
