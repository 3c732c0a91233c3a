#!/usr/bin/env bash
# Runs `korvo adc acquire` on simulated boards as a user does: recordings of any length in the same
# memory, ended by their length or by a signal, read back as files (CSV, raw counts, HDF5 with
# h5py and the Python package's reader).
# Usage: record_test.sh PATH/TO/korvo
set -uo pipefail
K=$1
. "$(dirname "$0")/lib.sh"
src=$(cd "$(dirname "$0")/../.." && pwd)
export PYTHONPATH="$src/python${PYTHONPATH:+:$PYTHONPATH}"

hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }
has_scans() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -ge "$2" ]; }
have_h5py=1
if ! "$PY" -c "import h5py" 2>/dev/null; then
    have_h5py=0; echo "skipped: HDF5 recordings (no h5py for $PY)"
elif ! "$K" --sim 0x8145 adc acquire --channels 0 --samples 1 --out "$work/probe.h5" 2>/dev/null; then
    have_h5py=0; echo "skipped: HDF5 recordings (this korvo is built without HDF5)"
    err=$("$K" --sim 0x8145 adc acquire --samples 1 --out "$work/probe.h5" 2>&1)
    grep -q 'built without HDF5 (Debian: libhdf5-dev)' <<<"$err" || fail "HDF5 refused without the reason: $err"
fi

# --- values refused with the valid range, before anything is sent ----------------------------
while IFS='|' read -r args message; do
    err=$("$K" --sim 0x8145 --trace adc acquire --channels 0-7 $args --out "$work/x.csv" 2>&1); rc=$?
    expect_eq "$args: exit code" "2" "$rc"
    expect_eq "$args: message" "korvo: $message" "$(grep -v '^usb: ' <<<"$err")"
    grep -q 'request 0x\(BE\|23\|BC\)' <<<"$err" && fail "$args: sent requests before refusing"
done <<'EOF'
--seconds -1|--seconds: -1 is out of range (1e-06 to 1000000000 s)
--seconds nan|--seconds: nan is out of range (1e-06 to 1000000000 s)
--rate 0|--rate: 0 is out of range (0.000291047187 to 125000 scans/s for 8 channels)
--rate nan|--rate: nan is out of range (0.000291047187 to 125000 scans/s for 8 channels)
--rate -5|--rate: -5 is out of range (0.000291047187 to 125000 scans/s for 8 channels)
--rate 125001|--rate: 125001 is out of range (0.000291047187 to 125000 scans/s for 8 channels)
--rate fast|--rate: "fast" is not a number
--samples 0|--samples: 0 is out of range (1 to 100000000000000 scans)
--samples 2.5|--samples: 2.5 is not a whole number of scans
EOF
if [ $have_h5py = 1 ]; then
    err=$("$K" --sim 0x8145 adc acquire --format h5 --samples 10 2>&1); rc=$?
    expect_eq "HDF5 to stdout: exit status" "2" "$rc"
    expect_eq "HDF5 to stdout: message" "korvo: --out: an HDF5 recording needs a file (--out FILE.h5), not stdout" "$err"
fi
"$K" --sim 0x8145 adc acquire --samples 10 --plot "$work/x.png" >/dev/null 2>&1
expect_eq "--plot without a file: exit code" "2" "$?"
"$K" adc acquire --help | grep -q '^Exit status: 0 complete' || fail "adc acquire --help tells the exit status"

# --- the rate the board makes, told before the capture, and the requests that make it ---------
# 100000 scans/s of 8 channels: 800 kHz from 10 MHz is no whole divisor; loads 3 and 4 give
# 833333.33 conversions/s, 104166.667 scans/s.
"$K" --sim 0x8145 --trace --json adc acquire --channels 0-7 --rate 100000 --samples 1000 --out "$work/r.bin" \
    >"$work/r.json" 2>"$work/r.trace" || fail "rate run: exit code"
expect_eq "rate summary" "1000 104166.66666666667 100000 True 0" \
    "$(json 'd["scans"], d["rate_hz"], d["rate_requested_hz"], d["complete"], d["gaps"]' <"$work/r.json" | tr -d '(),')"
grep -q 'request 0x23 value 0x7400 index 0x0003 ' "$work/r.trace" || fail "counter 1: mode 2, load 3"
grep -q 'request 0x23 value 0xB600 index 0x0004 ' "$work/r.trace" || fail "counter 2: mode 3, load 4"
expect_eq "raw size: scans x channels x 2" "16000" "$(stat -c %s "$work/r.bin")"
"$K" --sim 0x8145 adc acquire --channels 0-7 --rate 100000 --samples 1000 --out "$work/r.csv" 2>"$work/r.err" \
    || fail "rate text run: exit code"
expect_eq "rate told up front" "recording 8 channels at 104166.667 scans/s (asked 100000) to $work/r.csv: 1000 scans" \
    "$(head -1 "$work/r.err")"
expect_eq "text summary" "1000 scans of 8 channels at 104166.667 scans/s to $work/r.csv: complete, no gaps" \
    "$(tail -1 "$work/r.err")"

# --- values: distinct levels per channel, bipolar and unipolar ------------------------------
# Levels on whole counts, so that the volts are exact: a wrong scale or channel order differs.
levels_b=(1.25 -3.75 4.375 -0.625) levels_u=(1.25 7.5 3.125 9.375)
sim_b=() sim_u=()
for i in 0 1 2 3; do sim_b+=(--sim-input "$i=${levels_b[$i]}"); sim_u+=(--sim-input "$i=${levels_u[$i]}"); done
"$K" --sim 0x8145 "${sim_b[@]}" adc acquire --channels 0-3 --range +-5V --samples 300 --out "$work/b.csv" 2>/dev/null \
    || fail "bipolar CSV: exit code"
expect_eq "bipolar CSV header" "time_s,ch0_V,ch1_V,ch2_V,ch3_V" "$(head -1 "$work/b.csv")"
expect_eq "bipolar CSV: rows, their volts, the last time" "300 1.250000,-3.750000,4.375000,-0.625000 0.299000000" \
    "$(tail -n +2 "$work/b.csv" | wc -l) $(tail -n +2 "$work/b.csv" | cut -d, -f2- | sort -u) $(tail -1 "$work/b.csv" | cut -d, -f1)"
"$K" --sim 0x8145 "${sim_u[@]}" adc acquire --channels 0-3 --range 0-10V --samples 300 --out "$work/u.csv" 2>/dev/null
expect_eq "unipolar CSV row" "0.299000000,1.250000,7.500000,3.125000,9.375000" "$(tail -1 "$work/u.csv")"
if [ $have_h5py = 1 ]; then
    "$K" --sim 0x8145 "${sim_b[@]}" adc acquire --channels 0-3 --range +-5V --samples 300 --out "$work/b.h5" 2>/dev/null &&
    "$K" --sim 0x8145 "${sim_u[@]}" adc acquire --channels 0-3 --range 0-10V --samples 300 --out "$work/u.h5" 2>/dev/null \
        || fail "HDF5 values: exit code"
    "$PY" - "$work/b.h5" "$work/u.h5" <<'PYEOF' || fail "HDF5 values"
import sys, h5py, numpy as np
for path, levels, counts, ranges in ((sys.argv[1], [1.25, -3.75, 4.375, -0.625], [40960, 8192, 61440, 28672], "+-5V"),
                                     (sys.argv[2], [1.25, 7.5, 3.125, 9.375], [8192, 49152, 20480, 61440], "0-10V")):
    with h5py.File(path, "r") as f:
        c = f["counts"][...]
        a = f.attrs
        assert c.shape == (300, 4) and (c == counts).all(), (path, c[0])
        volts = c * a["volts_per_count"] + a["volts_offset"]
        assert (volts == levels).all(), (path, volts[0])
        assert list(a["ranges"]) == [ranges] * 4, a["ranges"]
PYEOF
fi

# --- Ctrl-C, in less memory than the recording asked for would take --------------------------
# 1000 s of 4 channels at 250000 scans/s would be 2 GB in memory; the recording runs in the
# same few MB under a 600 MB address-space limit and keeps every scan: the counting pattern shows
# any lost or repeated one.
# A sanitizer's runtime reserves terabytes of address space and keeps freed memory in quarantine:
# under one the limit and the flatness of memory are not the tool's to show, the rest is.
sanitized=0
# (ldd's whole answer first: with pipefail, grep -q leaving early could fail the pipeline.)
[[ "$(ldd "$K" 2>/dev/null)" =~ lib(a|t)san ]] && sanitized=1
address_limit=600000
[ $sanitized = 1 ] && address_limit=unlimited
if [ $have_h5py = 1 ]; then
    (ulimit -v $address_limit; exec "$K" --sim 0x8145 --sim-counting --json adc acquire --channels 0-3 --rate 250000 \
        --seconds 1000 --out "$work/int.h5" >"$work/int.json" 2>"$work/int.err") &
    pid=$!
    wait_on $pid 120 has_scans "$work/int.h5" 1000000 || fail "interrupted recording: nothing written"
    early=$(hwm_kb $pid)
    wait_on $pid 120 has_scans "$work/int.h5" 8000000 || fail "interrupted recording: too slow"
    late=$(hwm_kb $pid)
    kill -INT $pid
    wait $pid; expect_eq "interrupted recording: exit status" "3" "$?"
    [ $sanitized = 1 ] || { [ -n "$early" ] && [ -n "$late" ] && [ $((late - early)) -lt 2048 ]; } ||
        fail "memory grows with the recording: VmHWM $early kB, then $late kB; $(cat "$work/int.err")"
    summary=$(cat "$work/int.json")
    expect_eq "interrupted summary" "False True SIGINT 0 0" \
        "$(json 'd["complete"], d["interrupted"], d["signal"], d["gaps"], d["scans_lost"]' <<<"$summary" | tr -d '(),'"'")"
    "$PY" - "$work/int.h5" "$(json 'd["scans"]' <<<"$summary")" "$("$K" --json --version)" <<'PYEOF' || fail "interrupted HDF5"
import json, re, sys, h5py, numpy as np
path, scans, versions = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
with h5py.File(path, "r") as f:
    c = f["counts"]
    assert c.dtype == np.uint16 and c.maxshape == (None, 4) and c.chunks[1] == 4, (c.dtype, c.maxshape, c.chunks)
    assert 60000 <= c.chunks[0] * 8 <= 70000, c.chunks
    data = c[...]
    assert len(data) == scans > 250000, (len(data), scans)
    assert (data.reshape(-1) == np.arange(data.size) % 65536).all(), "a scan lost or repeated"
    g = f["gaps"]
    assert g.shape == (0,) and g.maxshape == (None,) and g.dtype.names == ("scan", "count", "reason"), g.dtype
    a = dict(f.attrs)
want = {"format": "korvo-recording", "format_version": 1, "complete": 0, "scans": scans, "scan_rate_hz": 250000.0,
        "rate_requested_hz": 250000.0, "board_product_id": 0x8145, "board_name": "SIM-8145",
        "board_serial": "53494D0000000001", "library_version": versions["library"], "tool_version": versions["tool"]}
for key, value in want.items():
    assert a[key] == value, (key, a[key], value)
assert list(a["channels"]) == [0, 1, 2, 3] and a["channels"].dtype == np.int32
assert list(a["ranges"]) == ["0-10V"] * 4 and list(a["range_codes"]) == [0] * 4 and a["range_codes"].dtype == np.uint8
assert (a["volts_per_count"] == 10 / 65536).all() and (a["volts_offset"] == 0).all()
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z", a["start_time_utc"]), a["start_time_utc"]
assert a["start_time_source"].startswith("system clock"), a["start_time_source"]
PYEOF
fi

# An open-ended recording ends normally by SIGTERM: complete, exit status 0.
"$K" --sim 0x8145 adc acquire --channels 0 --rate 5000 --out "$work/term.csv" 2>"$work/term.err" &
pid=$!
wait_on $pid 120 has_scans "$work/term.csv" 20000 || fail "open-ended recording: nothing written"
kill -TERM $pid
wait $pid; expect_eq "open-ended recording ended by SIGTERM: exit status" "0" "$?"
grep -q '^[0-9]* scans of 1 channel at 5000 scans/s to .*: complete (ended by SIGTERM), no gaps$' "$work/term.err" ||
    fail "open-ended summary: $(cat "$work/term.err")"
expect_eq "open-ended CSV ends in a whole row" "$(tail -n +2 "$work/term.csv" | wc -l)" \
    "$(tail -n +2 "$work/term.csv" | grep -c '^[0-9]*\.[0-9]\{9\},[0-9.-]*$')"

# --- a recording cut off by SIGKILL still reads up to its last flush --------------------------
if [ $have_h5py = 1 ]; then
    "$K" --sim 0x8145 --sim-counting adc acquire --channels 0-2 --rate 100000 --out "$work/kill.h5" 2>/dev/null &
    pid=$!
    wait_on $pid 120 has_scans "$work/kill.h5" 1000000 || fail "killed recording: nothing written"
    kill -KILL $pid
    wait $pid 2>/dev/null
    "$PY" - "$work/kill.h5" <<'PYEOF' || fail "killed HDF5"
import sys, h5py, numpy as np
import korvo.recording
rec = korvo.recording.read(sys.argv[1])
assert rec.complete is None and rec.gaps == [] and rec.channels == [0, 1, 2]
assert len(rec.counts) > 100000, len(rec.counts)
assert (rec.counts.reshape(-1) == np.arange(rec.counts.size) % 65536).all(), "a scan lost or repeated"
with h5py.File(sys.argv[1], "r", swmr=True) as f:
    assert len(f["counts"]) == len(rec.counts)
PYEOF
fi

# --- CSV time: index / rate, exact to the nanosecond and strictly increasing -----------------
# Rows dated at 7 scans/s (--counter-clock: the board runs at its own clock) need rounding at
# the ninth decimal; at 1 MHz the row of scan 3 000 001 is exactly 3.000001 s.
"$K" --sim 0x8145 adc acquire --channels 0 --counter-clock --rate 7 --samples 200000 --out "$work/seven.csv" 2>/dev/null \
    || fail "dated CSV: exit code"
"$PY" - "$work/seven.csv" <<'PYEOF' || fail "time column at 7 scans/s"
import sys
from fractions import Fraction
rows = open(sys.argv[1]).read().splitlines()[1:]
assert len(rows) == 200000, len(rows)
for i in (1, 2, 3, 99999, 199999):
    t = rows[i].split(",")[0]
    exact = Fraction(i, 7)
    assert abs(Fraction(t) - exact) <= Fraction(1, 2 * 10**9) and len(t.split(".")[1]) == 9, (i, t)
PYEOF
"$K" --sim 0x8145 adc acquire --channels 0 --rate 1000000 --samples 3000002 --out "$work/long.csv" 2>/dev/null \
    || fail "long CSV: exit code"
expect_eq "long CSV: rows, times increasing, scans 1, 3000001" "3000003 0 0.000001000 3.000001000" "$(awk -F, '
    NR > 2 && $1 + 0 <= prev { bad++ } NR > 1 { prev = $1 + 0 } NR == 3 { a = $1 } NR == 3000003 { b = $1 }
    END { print NR, bad + 0, a, b }' "$work/long.csv")"

# --- losses are told: a file that stalls longer than the tool's queue holds ------------------
# The reader of stdout reads nothing until the board has sent 6 s of the 7 s recording (the bulk
# reads of the trace tell its bytes): the queue holds 4 s of the stream, so scans are lost in a
# gap, and the last second comes after it. Every row written is still a whole scan, dated by its
# index in the acquisition: the counting pattern (count k at sample k) shows both.
streamed() { [ -f "$1" ] && awk '/^usb: .* bulk-in / { moved += $(NF - 2) } END { exit !(moved >= '"$2"') }' "$1"; }
"$K" --sim 0x8145 --sim-counting --trace --json adc acquire --channels 0-2 --range 0-10V --rate 12000 --samples 84000 \
    2>"$work/stall.trace" | {
    wait_for 120 streamed "$work/stall.trace" $((72000 * 3 * 2)) || fail "stalled file: the board sent no 6 s of the stream"
    cat >"$work/stall.csv"
}
rc=${PIPESTATUS[0]}
expect_eq "stalled file: exit status" "1" "$rc"
grep -v '^usb: ' "$work/stall.trace" >"$work/stall.err"
"$PY" - "$work/stall.csv" "$work/stall.err" <<'PYEOF' || fail "stalled file: gaps"
import json, sys
import numpy as np
lines = open(sys.argv[2]).read().splitlines()
summary, error = json.loads(lines[0]), json.loads(lines[1])["error"]
assert summary["gaps"] >= 1 and summary["complete"] is False and error["kind"] == "tool", lines
assert error["text"].endswith("stdout was written slower than the board sent them"), error
rows = np.loadtxt(sys.argv[1], delimiter=",", skiprows=1)
index = np.round(rows[:, 0] * summary["rate_hz"]).astype(np.int64)
counts = np.round(rows[:, 1:] * 65536 / 10).astype(np.int64)
assert (counts == (index[:, None] * 3 + np.arange(3)) % 65536).all(), "a row that is not the scan its time says"
assert len(rows) == summary["scans"] and len(rows) + summary["scans_lost"] == 84000, (len(rows), summary)
assert (np.diff(index) > 1).sum() == summary["gaps"] and index[0] == 0, "a gap the summary does not tell"
PYEOF

# --- file errors: the file, the system's reason, the scans written ---------------------------
err=$("$K" --sim 0x8145 adc acquire --channels 0 --samples 100000 --out /dev/full 2>&1); rc=$?
expect_eq "full disk: exit status" "1" "$rc"
grep -q '^korvo: writing /dev/full failed: No space left on device (0 scans were written before' <<<"$err" ||
    fail "full disk: $err"
err=$("$K" --sim 0x8145 adc acquire --channels 0 --samples 10 --out "$work/none/x.csv" 2>&1); rc=$?
expect_eq "missing folder: exit status" "1" "$rc"
grep -q "^korvo: creating $work/none/x.csv failed: No such file or directory" <<<"$err" || fail "missing folder: $err"
for ext in bin $([ $have_h5py = 1 ] && echo h5); do
    err=$( (ulimit -f 64; trap '' XFSZ; exec "$K" --sim 0x8145 adc acquire --channels 0-3 --rate 100000 --samples 100000 \
        --out "$work/big.$ext") 2>&1); rc=$?
    expect_eq "file size limit, $ext: exit status" "1" "$rc"
    grep -q "^korvo: writing $work/big.$ext failed: File too large ([0-9]* scans were written before" <<<"$err" ||
        fail "file size limit, $ext: $err"
done

# --- a recording played into a simulated input -----------------------------------------------
if [ $have_h5py = 1 ]; then
    out=$("$K" --sim 0x8145 --sim-input "5=$work/u.h5:2" --json adc scan --channels 5 --range 0-10V) ||
        fail "recorded input: exit code"
    expect_eq "recorded input plays channel 2" "3.125000" "$(json '"%.6f" % d["volts"]["5"]' <<<"$out")"
    cp "$work/b.csv" "$work/text.h5"
    "$PY" -c "import h5py, sys; h5py.File(sys.argv[1], 'w').create_dataset('counts', data=[[1]])" "$work/other.h5"
    while IFS='|' read -r spec message; do
        err=$("$K" --sim 0x8145 --sim-input "$spec" adc scan 2>&1); rc=$?
        expect_eq "--sim-input $spec: exit status" "2" "$rc"
        grep -qF "$message" <<<"$err" || fail "--sim-input $spec: $err"
    done <<EOF
0=$work/u.h5:9|channel 9 is not in the recording (its channels: 0, 1, 2, 3)
0=$work/missing.h5|$work/missing.h5: No such file or directory
0=$work/text.h5|$work/text.h5: not a korvo recording (not an HDF5 file;
0=$work/other.h5|$work/other.h5: not a korvo recording (no attribute format;
EOF
fi

# --plot draws an HDF5 recording as it does a CSV one.
if [ $have_h5py = 1 ] && "$PY" -c "import matplotlib" 2>/dev/null; then
    "$K" --sim 0x8145 --sim-input 0=sine:5:3 adc acquire --channels 0-1 --range +-5V --samples 500 \
        --out "$work/plot.h5" --plot "$work/plot.png" 2>/dev/null || fail "--plot of HDF5: exit code"
    expect_eq "--plot of HDF5: a PNG" "PNG" "$(head -c 4 "$work/plot.png" | tail -c 3)"
fi

finish "recording"
