#!/usr/bin/env bash
# The installed tool draws a capture without the source tree: the build is installed into a fresh
# prefix, which is then moved, and the moved tool is run on a simulated board with --plot, with a
# decoy korvo package on PYTHONPATH (the installed package must come first) and nothing of the
# source or build tree on any path. The tool's installed files must name no directory of either.
#
# Usage: PlotInstalled.sh BUILD_DIR SOURCE_DIR WORK_DIR BINDIR LIBDIR PACKAGE_DIR
set -uo pipefail
build=$1 source=$2 work=$3 bindir=$4 libdir=$5 package=$6
PY=/usr/bin/python3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work" || exit 1
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

# The package, without tests or byte code, and no source or build directory in the tool's files.
[ -f "$work/prefix/$package/korvo/plot.py" ] || fail "not installed: $package/korvo/plot.py"
[ -f "$work/prefix/$package/korvo/__init__.py" ] || fail "not installed: $package/korvo/__init__.py"
extra=$(find "$work/prefix/$package" -name tests -o -name __pycache__ -o -name '*.pyc')
[ -z "$extra" ] || fail "installed besides the package: $extra"
leaks=$(grep -rlF -e "$source" -e "$build" "$work/prefix/$bindir/korvo" "$work/prefix/$package")
[ -z "$leaks" ] || fail "the installed tool names the source or build tree: $leaks"

mv "$work/prefix" "$work/moved" || exit 1
# Decoys where a careless plotter would look first: the user's PYTHONPATH and the current
# directory (python3 -m puts it first on the module path).
mkdir -p "$work/decoy/korvo" "$work/run/korvo"
echo 'raise SystemExit("the decoy korvo package was imported")' >"$work/decoy/korvo/__init__.py"
echo 'raise SystemExit("the current directory'"'"'s korvo package was imported")' >"$work/run/korvo/__init__.py"
korvo() {
    (cd "$work/run" && env -u KORVO_LIBRARY PYTHONPATH="$work/decoy" LD_LIBRARY_PATH="$work/moved/$libdir" \
        "$work/moved/$bindir/korvo" "$@")
}
capture=(--sim 0x8145 --sim-input 1=sine:37:2 adc acquire --channels 0-3 --rate 1000 --samples 500)

korvo "${capture[@]}" --out "$work/cap.csv" --plot "$work/cap.png" >"$work/out" 2>"$work/err" \
    || fail "acquire --plot with the installed tool: $(cat "$work/err")"
[ "$(head -c 8 "$work/cap.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" == "89504e470d0a1a0a" ] \
    || fail "the installed tool wrote no PNG"
[ ! -s "$work/out" ] || fail "the plotter's output mixed with the tool's: $(cat "$work/out")"
"$PY" - "$work/cap.png" <<'PYEOF' || fail "the PNG is not a plot of a useful size"
import struct, sys
data = open(sys.argv[1], "rb").read(24)
width, height = struct.unpack(">II", data[16:24])
assert width >= 800 and height >= 300, (width, height)
PYEOF

# Before a capture: a PNG that cannot be written, or a plotter that cannot run, stops the command
# with the reason, and no capture file is made.
expect_refusal() {  # WHAT EXPECTED-TEXT ARGS...
    local what=$1 text=$2
    shift 2
    rm -f "$work/late.csv"
    korvo "${capture[@]}" --out "$work/late.csv" "$@" >/dev/null 2>"$work/err"
    local rc=$?
    [ "$rc" == 2 ] || fail "$what: exit code $rc, expected 2 ($(cat "$work/err"))"
    grep -qF -- "$text" "$work/err" || fail "$what: expected [$text] in [$(cat "$work/err")]"
    [ ! -e "$work/late.csv" ] || fail "$what: the capture ran"
}
expect_refusal "a missing directory" "--plot $work/none/p.png: $work/none: No such file or directory" \
    --plot "$work/none/p.png"
expect_refusal "a directory as the PNG" "--plot $work/run: the name must be a file name ending in .png" \
    --plot "$work/run"
# A directory that takes no new files whatever its permission bits say, for root too.
expect_refusal "a directory that takes no files" "--plot /proc/p.png: /proc: " --plot /proc/p.png
touch "$work/file"
expect_refusal "a file as the directory" "--plot $work/file/p.png: Not a directory" --plot "$work/file/p.png"
# The checks change nothing the user has: an existing PNG keeps its bytes, and no file is left
# in the directory (here the plotter's check refuses after the file checks passed).
mkdir -p "$work/keep" && echo "old plot" >"$work/keep/old.png"
mv "$work/moved/$package" "$work/package-away"
for png in old.png new.png; do
    expect_refusal "the package gone ($png)" \
        "--plot: the plotter cannot run (no korvo package is installed beside the tool)" --plot "$work/keep/$png"
done
mv "$work/package-away" "$work/moved/$package"
expect_eq() { [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"; }
expect_eq "the directory of the PNG after the checks" "old.png" "$(ls -A "$work/keep")"
expect_eq "an existing PNG after the checks" "old plot" "$(cat "$work/keep/old.png")"

[ "$failures" == 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
rm -rf "$work"
echo "the installed tool plots without the source tree"
