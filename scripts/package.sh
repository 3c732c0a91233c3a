#!/usr/bin/env bash
# Builds the Debian packages of KORVO (libkorvo0.1, libkorvo-dev, korvo-tools, python3-korvo, and
# their -dbgsym debug symbols) from the working tree, and checks them with lintian:
#   scripts/package.sh [OUTPUT_DIR]        (default: build-deb/)
# The working tree's files (as git lists them: tracked and new, without what .gitignore leaves
# out) are copied to OUTPUT_DIR/korvo-VERSION with the panel's chart library, which `npm ci`
# puts in tools/korvo/panel/node_modules from package-lock.json; the package build fetches
# nothing. The version is the project's (CMakeLists.txt); debian/changelog must have an entry for
# it. KORVO_USB_VENDOR_ID=0x.... in the environment builds for the real boards of that vendor ID
# (the library looks for them, and libkorvo0.1 carries their udev rule).
#
# The Windows package, korvo-VERSION-windows-x64.zip (KORVO.dll, korvo.exe, KORVO.h, the import
# library and the .def file, licences, README.txt), cross-built with mingw-w64:
#   scripts/package.sh --windows [OUTPUT_DIR]      (default: build-win/)
# checked by scripts/package-test-windows.sh [OUTPUT_DIR].
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --windows ]; then
    shift
    exec bash scripts/package-windows.sh "$@"
fi
. scripts/setup.sh

# What dpkg-buildpackage needs here: debian/control's Build-Depends, the packaging tools, lintian.
KORVO_PACKAGE_BUILD_PACKAGES=(dpkg-dev debhelper dh-python fakeroot lintian git cmake ninja-build g++ pkg-config
    help2man python3 libusb-1.0-0-dev libcli11-dev libcpp-httplib-dev nlohmann-json3-dev libhdf5-dev)
korvo_require_packages "${KORVO_PACKAGE_BUILD_PACKAGES[@]}"
korvo_panel_modules

out=$(realpath -m "${1:-build-deb}")
version=$(sed -n 's/^project(KORVO VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
changelog=$(dpkg-parsechangelog -S Version)
if [ "$changelog" != "$version" ]; then
    echo "debian/changelog is at $changelog but the project at $version: add a changelog entry" >&2
    exit 1
fi

tree="$out/korvo-$version"
rm -rf "$out"
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
    [ -e "$file" ] && printf '%s\0' "$file"    # a file deleted in the working tree stays deleted
done | tar -c --null -T - | tar -x -C "$tree"
mkdir -p "$tree/tools/korvo/panel/node_modules"
cp -a tools/korvo/panel/node_modules/uplot "$tree/tools/korvo/panel/node_modules/"

echo "=== building the packages of korvo $version in $tree"
(cd "$tree" && KORVO_USB_VENDOR_ID="${KORVO_USB_VENDOR_ID:-0}" \
    dpkg-buildpackage -b -us -uc -j"$(korvo_jobs)" >"$out/build.log" 2>&1) || {
    tail -n 60 "$out/build.log" >&2
    echo "the package build failed; the whole log is $out/build.log" >&2
    exit 1
}
rm -rf "$tree"

echo "=== lintian"
changes=("$out"/korvo_"$version"_*.changes)
lintian --fail-on error,warning --display-info "${changes[@]}"
echo "=== packages in $out:"
(cd "$out" && ls -1 ./*.deb)
