#!/usr/bin/env bash
# Runs the Windows build's korvo.exe under Wine on simulated boards, as a Windows user would run it
# from a console: versions, the board list, digital and analog I/O with the requests they send, a
# recording checked value by value, raw counts on stdout, errors and refusals with their exit
# status, what the build has not (HDF5, a Python for --plot), Ctrl-C, and the panel fetched from
# here over HTTP.
# Usage: tool_test.sh PATH/TO/korvo.exe COMMAND...   (COMMAND starts a Windows program: the
# build's Wine, as the toolchain file gives it to ctest)
set -uo pipefail
EXE=$1
shift
# Wine's own messages go to stderr with the program's: they are turned off here, so that the
# program's stderr is compared whole.
RUN=()
for word in "$@"; do
    case "$word" in WINEDEBUG=*) word=WINEDEBUG=-all ;; esac
    RUN+=("$word")
done
src=$(cd "$(dirname "$0")/../.." && pwd)
. "$src/tests/cli/lib.sh"
version=$(sed -n 's/^project(KORVO VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
curl_get=(curl -sS --max-time 30)

# run ARGS...: runs korvo.exe ARGS; $out and $err are its stdout and stderr, carriage returns taken
# out, $rc its exit status; $work/out.raw keeps stdout as it came.
run() {
    "${RUN[@]}" "$EXE" "$@" >"$work/out.raw" 2>"$work/err.raw" </dev/null
    rc=$?
    out=$(tr -d '\r\000' <"$work/out.raw")
    err=$(tr -d '\r' <"$work/err.raw")
}

# wait_for WHAT SECONDS CONDITION...: true once CONDITION holds, false at the deadline.
wait_for() {
    local what=$1 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            fail "$what: not within the deadline"
            return 1
        fi
        sleep 0.1
    done
}

# --- versions, boards --------------------------------------------------------------------------
run --version
expect_eq "--version" "0 korvo $version (library $version)" "$rc $out"
# Standard output is a binary stream: lines end in "\n" alone, as on Linux.
expect_eq "--version: no carriage return on stdout" "0" "$(tr -cd '\r' <"$work/out.raw" | wc -c)"
run --sim 0x8145 list
expect_eq "list: exit status" "0" "$rc"
grep -q '^0 .*0x8145 .*SIM-8145 .*simulated .*adc:64' <<<"$out" || fail "list: $out"
run --sim 0x8145,0x8001 --json list
expect_eq "list --json" "2 33093 32769" "$(json 'len(d), d[0]["product_id"], d[1]["product_id"]' <<<"$out" | tr -d '(),')"
run --sim 0x8145 info
grep -q '^product ID: *0x8145$' <<<"$out" || fail "info: $out"

# --- digital I/O: the request a write sends, the lines a read returns --------------------------
run --sim 0x8001 --trace dio write --byte 1 0x3C
expect_eq "dio write: exit status" "0" "$rc"
grep -q 'control type 0x40 request 0x10 .* data 00 3C 00 00$' <<<"$err" || fail "dio write request: $err"
run --sim 0x8001 --sim-dio 0xA5,0x5A dio read
expect_eq "dio read" "0 A5 5A 00 00" "$rc $out"

# --- analog input ------------------------------------------------------------------------------
run --sim 0x8145 --sim-input 7=4.5 --sim-input 3=-1.25 --json adc read-volts --range +-5 7 3
expect_eq "adc read-volts" "4.500 -1.250" "$(json '"%.3f %.3f" % (d["volts"]["7"], d["volts"]["3"])' <<<"$out")"

# A CSV recording of three levels and a sine, value by value.
run --sim 0x8145 --sim-input 0=1.25 --sim-input 1=sine:50:2 --sim-input 2=-0.5 --sim-input 3=3.3 \
    adc acquire --channels 0-3 --range +-5 --rate 1000 --samples 500 --out "$work/cap.csv"
expect_eq "acquire: exit status and summary" "0 500 scans of 4 channels at 1000 scans/s to $work/cap.csv: complete, no gaps" \
    "$rc $(tail -n 1 <<<"$err")"
"$PY" - "$work/cap.csv" <<'PYEOF' || fail "acquired CSV"
import sys, numpy as np
lines = open(sys.argv[1], newline="").read().replace("\r\n", "\n").splitlines()
assert lines[0] == "time_s,ch0_V,ch1_V,ch2_V,ch3_V", lines[0]
d = np.array([[float(x) for x in l.split(",")] for l in lines[1:]])
assert d.shape == (500, 5), d.shape
assert np.allclose(d[:, 0], np.arange(500) / 1000.0), "time column"
assert np.allclose(d[:, 1], 1.25, atol=2e-4) and np.allclose(d[:, 3], -0.5, atol=2e-4), "levels"
assert np.allclose(d[:, 4], 3.3, atol=2e-4), "level"
spectrum = abs(np.fft.rfft(d[:, 2] - d[:, 2].mean()))
peak = np.fft.rfftfreq(len(d), 0.001)[spectrum.argmax()]
assert abs(peak - 50) <= 1, peak
assert abs(d[:, 2].max() - 2) < 0.05 and abs(d[:, 2].min() + 2) < 0.05, (d[:, 2].min(), d[:, 2].max())
PYEOF

# Raw counts to stdout arrive byte for byte: the counting pattern holds 10 (0x0A, a line feed byte,
# which a text stream would turn into 0D 0A) and 13.
run --sim 0x8145 --sim-counting adc acquire --channels 0 --samples 20 --format bin
expect_eq "bin to stdout: exit status and size" "0 40" "$rc $(wc -c <"$work/out.raw")"
expect_eq "bin to stdout: counts" "$(seq -s ' ' 0 19)" "$(od -An -tu2 -v "$work/out.raw" | xargs)"

# --- errors ------------------------------------------------------------------------------------
run --sim 0x8001 --json adc scan
expect_eq "--json library error: exit status" "1" "$rc"
expect_eq "--json library error" "library 1349 the board lacks the feature scanning 1" \
    "$(json '" ".join(str(d["error"][k]) for k in ("kind", "code", "text", "operation", "exit_status"))' <<<"$err")"
run --sim 0x8001 --json dio write --byte 1 256
expect_eq "--json usage error" "2 usage 2" "$rc $(json 'd["error"]["kind"], d["error"]["exit_status"]' <<<"$err" | tr -d "(),'")"
run --sim 0x8001 dio write --byte 1 256
expect_eq "value out of range" "2 korvo: dio write VALUE: 256 is out of range (0 to 255)" "$rc $err"
run --sim 0x8145 adc read-volts 64
expect_eq "channel out of range: exit status" "2" "$rc"
grep -q '0 to 63' <<<"$err" || fail "channel out of range names the range: $err"

# What this build has not: HDF5, and here a Python for --plot. Both are refused before anything
# is recorded, and no file is left behind.
run --sim 0x8145 adc acquire --format h5 --samples 10 --out "$work/x.h5"
expect_eq "--format h5" "2 korvo: --out $work/x.h5: this korvo was built for Windows without HDF5; record to FILE.csv or FILE.bin instead" "$rc $err"
[ -e "$work/x.h5" ] && fail "--format h5 left a file"
run --sim 0x8145 adc acquire --samples 10 --out "$work/p.csv" --plot "$work/p.png"
expect_eq "--plot without a Python: exit status" "2" "$rc"
grep -q '^korvo: --plot: no python.exe on PATH to run the plotter; .*python -m korvo.plot CAPTURE' <<<"$err" \
    || fail "--plot without a Python: $err"
[ -e "$work/p.csv" ] && fail "--plot without a Python recorded anyway"

# --plot with a python.exe on PATH: the stand-in (fake_python.c) logs the command line as the C
# runtime split it again, and the plotter's environment. Names with blanks stay one argument each;
# the package directory comes first on PYTHONPATH, the caller's (its name in any case, as Windows
# reads it) after it with Windows' separator.
if [ -n "${KORVO_FAKE_PYTHON:-}" ]; then
    fake_dir=$(dirname "$KORVO_FAKE_PYTHON")
    export WINEPATH="Z:${fake_dir//\//\\}" FAKE_PYTHON_LOG="$work/python.log" PythonPath='C:\extra'
    run --sim 0x8145 --sim-input 0=1 adc acquire --channels 0-3 --range +-5 --samples 50 --out "$work/my cap.csv" \
        --plot "$work/my plot.png"
    expect_eq "--plot: exit status" "0" "$rc"
    expect_eq "--plot: a PNG" "PNG" "$(head -c 4 "$work/my plot.png" 2>/dev/null | tail -c 3)"
    grep -q 'fake python' <<<"$out$err" && fail "--plot: the plotter's stdout reached the tool's: $out"
    expect_eq "--plot: the plotter's command lines and environment" "arg -m
arg korvo.plot
arg --check
PYTHONPATH $src/python;C:\extra
PYTHONSAFEPATH 1
arg -m
arg korvo.plot
arg --out=$work/my plot.png
arg --title=SIM-8145 (0x8145), 1000 scans/s, +-5V
arg --
arg $work/my cap.csv
PYTHONPATH $src/python;C:\extra
PYTHONSAFEPATH 1" "$(tr -d '\r' <"$work/python.log")"
    # A Python that cannot run the plotter is told before anything is recorded.
    rm -f "$work/my cap.csv"
    FAKE_PYTHON_BROKEN=1 run --sim 0x8145 adc acquire --channels 0 --samples 10 --out "$work/my cap.csv" \
        --plot "$work/my plot.png"
    expect_eq "--plot with a broken Python" "2 korvo: --plot: the plotter cannot run (the package from $src/python): ModuleNotFoundError: No module named 'matplotlib'" "$rc $err"
    [ -e "$work/my cap.csv" ] && fail "--plot with a broken Python recorded anyway"
    unset WINEPATH FAKE_PYTHON_LOG PythonPath
else
    echo "skipped: --plot with a python.exe (KORVO_FAKE_PYTHON not set)"
fi

# --- Ctrl-C ends a recording and keeps whole rows ---------------------------------------------
"${RUN[@]}" "$EXE" --sim 0x8145 --sim-input 0=1 adc acquire --channels 0-2 --seconds 60 --out "$work/int.csv" \
    2>"$work/int.err" </dev/null &
pid=$!
rows() { [ "$(cat "$work/int.csv" 2>/dev/null | wc -l)" -gt 50 ]; }
if wait_for "interrupted recording: rows" 60 rows; then
    kill -INT "$pid"
    wait "$pid"
    expect_eq "interrupted recording: exit status" "3" "$?"
    grep -q '^interrupted: [0-9]* of 60007 scans of 3 channels at 1000.10001 scans/s to .*int.csv, no gaps$' \
        <(tr -d '\r' <"$work/int.err") || fail "interrupted summary: $(cat "$work/int.err")"
    "$PY" - "$work/int.csv" <<'PYEOF' || fail "interrupted CSV"
import sys
text = open(sys.argv[1], newline="").read().replace("\r\n", "\n")
assert text.endswith("\n")
rows = text.splitlines()[1:]
assert 50 < len(rows) < 60004, len(rows)
assert all(len(r.split(",")) == 4 and abs(float(r.split(",")[1]) - 1) < 2e-4 for r in rows), rows[-1]
PYEOF
else
    kill "$pid" 2>/dev/null
    wait "$pid"
fi

# --- the panel ---------------------------------------------------------------------------------
"${RUN[@]}" "$EXE" --sim 0x8145 panel --port 0 >"$work/panel.out" 2>&1 </dev/null &
pid=$!
printed_url() { grep -q 'open http://127\.0\.0\.1:[0-9]*/' "$work/panel.out" || ! kill -0 "$pid" 2>/dev/null; }
if wait_for "panel: its address" 90 printed_url && kill -0 "$pid" 2>/dev/null; then
    port=$(tr -d '\r' <"$work/panel.out" | sed -n 's|.*open http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p')
    page=$("${curl_get[@]}" -D "$work/page.headers" "http://127.0.0.1:$port/") || fail "panel: the page"
    grep -qi '^content-type: text/html' "$work/page.headers" || fail "panel: the page's type: $(cat "$work/page.headers")"
    grep -q '<script src="/panel.js"' <<<"$page" || fail "panel: the page: $(head -c 300 <<<"$page")"
    chart=$("${curl_get[@]}" -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$port/uplot.js")
    [[ "$chart" =~ ^200\ [0-9]{4,}$ ]] || fail "panel: the chart library: $chart"
    info=$("${curl_get[@]}" "http://127.0.0.1:$port/api/info") || fail "panel: /api/info"
    expect_eq "panel: /api/info" '{"simulated":true,"token_required":false}' "$info"
    boards=$("${curl_get[@]}" "http://127.0.0.1:$port/api/boards")
    expect_eq "panel: /api/boards" "1 33093" "$(json 'len(d["boards"]), d["boards"][0]["product_id"]' <<<"$boards" | tr -d '(),')"
    # The port is this panel's alone: a second one fails (30 s stop one that listens by mistake).
    timeout 30 "${RUN[@]}" "$EXE" --sim 0x8145 panel --port "$port" >/dev/null 2>"$work/second.err" </dev/null
    expect_eq "panel: a second one on the port" "1 korvo: panel: port $port in use" "$? $(tr -d '\r' <"$work/second.err")"
    kill -INT "$pid"
    wait "$pid"
    expect_eq "panel: exit status after Ctrl-C" "0" "$?"
    grep -q '^korvo panel: stopped; every stream ended and every board closed$' <(tr -d '\r' <"$work/panel.out") \
        || fail "panel: its end: $(cat "$work/panel.out")"
else
    fail "panel did not start: $(cat "$work/panel.out")"
    kill "$pid" 2>/dev/null
    wait "$pid"
fi

finish "tests/windows/tool_test.sh"
