#!/usr/bin/env bash
# Runs the korvo tool on simulated boards and checks its output, exit codes and files.
# Usage: cli_test.sh PATH/TO/korvo
set -uo pipefail
K=$1
. "$(dirname "$0")/lib.sh"


# --- list and info ---------------------------------------------------------------------------
out=$("$K" --sim 0x8145,0x8001 --json list) || fail "list --json exit code"
expect_eq "list: boards" "2" "$(json 'len(d)' <<<"$out")"
expect_eq "list: first board" "33093 SIM-8145 True" "$(json 'd[0]["product_id"], d[0]["name"], "adc:64" in d[0]["capabilities"]' <<<"$out" | tr -d '(),'"'")"
expect_eq "list: second board" "1 32769 32 False" "$(json 'd[1]["slot"], d[1]["product_id"], d[1]["dio_lines"], any(c.startswith("adc") for c in d[1]["capabilities"])' <<<"$out" | tr -d '(),')"
out=$("$K" --sim 0x8001 list) || fail "list exit code"
grep -q '^0 .*0x8001 .*SIM-8001 .*simulated .*dio:32 ctr:9$' <<<"$out" || fail "list table: $out"
out=$("$K" --sim 0x8145 -d 0 info) || fail "info exit code"
grep -q '^product ID: *0x8145$' <<<"$out" || fail "info: $out"
out=$("$K" list 2>&1) || fail "list without boards must succeed"
expect_eq "list without boards" "no boards found" "$out"

# --- errors: exit codes and texts ------------------------------------------------------------
err=$("$K" --sim 0x8001 adc scan 2>&1 >/dev/null); rc=$?
expect_eq "missing feature: exit code" "1" "$rc"
expect_eq "missing feature: text" "korvo: scanning: error 1349: the board lacks the feature" "$err"
err=$("$K" --sim 0x8145 -d 5 info 2>&1 >/dev/null); rc=$?
expect_eq "empty slot: exit code" "1" "$rc"
grep -q 'error 2: ' <<<"$err" || fail "empty slot text: $err"
"$K" --sim 0x8145 dio read --bogus >/dev/null 2>&1; expect_eq "unknown option: exit code" "2" "$?"
"$K" --sim zz list >/dev/null 2>&1; expect_eq "bad product ID: exit code" "2" "$?"
"$K" --sim-input 0=1 list >/dev/null 2>&1; expect_eq "--sim-input without --sim: exit code" "2" "$?"
# --usb-vendor: 0 looks for no real boards (the simulated ones stay), 16 bits at most.
expect_eq "--usb-vendor 0" "33093" "$("$K" --sim 0x8145 --usb-vendor 0 --json list | json 'd[0]["product_id"]')"
"$K" --sim 0x8145 --usb-vendor 0x1234 list >/dev/null || fail "--usb-vendor 0x1234: exit code"
err=$("$K" --sim 0x8145 --usb-vendor 0x10000 list 2>&1); expect_eq "--usb-vendor 0x10000: exit code" "2" "$?"
expect_eq "--usb-vendor 0x10000" "korvo: --usb-vendor: 65536 is out of range (0 to 65535)" "$err"
err=$("$K" --sim 0x8145 --sim-input 99=1 list 2>&1); expect_eq "--sim-input channel not on the board: exit code" "1" "$?"
grep -q 'error 87: ' <<<"$err" || fail "--sim-input channel not on the board: $err"
"$K" --help | grep -q '^Usage: korvo' || fail "--help"
"$K" adc acquire --help | grep -q -- '--seconds' || fail "adc acquire --help"

# --- digital I/O and counters ----------------------------------------------------------------
# Each run is a fresh board, so what a command does is checked by the whole of each request it
# sends (--trace) and by its output, case by case. The lines read 5A A5 3C 00 from outside, so
# every byte and line reads a value of its own; the counters' cases name blocks 1 and 2, modes
# other than the default 2 and loads at the ends, where a fault of the numbering shows.
# Fields: what | arguments | output | requests (\n between lines).
while IFS='|' read -r what args output requests; do
    expect_requests "$what" "$(printf '%b' "$requests")" "$(printf '%b' "$output")" --sim 0x8001 --sim-dio 0x5A,0xA5,0x3C $args
done <<'EOF_CASES'
dio config|dio config --outputs 0xF --data 0x5A 0xA5||control type 0x40 request 0x12 value 0x0000 index 0x0000 length 6 moved 6 result 0 data 5A A5 00 00 0F 00
dio config --tristate|dio config --outputs 5 --tristate --data 1||control type 0x40 request 0x12 value 0x0001 index 0x0000 length 6 moved 6 result 0 data 01 00 00 00 05 00
dio read|dio read|5A A5 3C 00|control type 0xC0 request 0x11 value 0x0000 index 0x0000 length 4 moved 4 result 0 data 5A A5 3C 00
dio read --byte 2|dio read --byte 2|0x3C|control type 0xC0 request 0x11 value 0x0000 index 0x0000 length 4 moved 4 result 0 data 5A A5 3C 00
dio read --byte 0|dio read --byte 0|0x5A|control type 0xC0 request 0x11 value 0x0000 index 0x0000 length 4 moved 4 result 0 data 5A A5 3C 00
dio read --line in byte 1|dio read --line 10|1|control type 0xC0 request 0x11 value 0x0000 index 0x0000 length 4 moved 4 result 0 data 5A A5 3C 00
dio read --line in byte 0|--json dio read --line 2|{"value":0}|control type 0xC0 request 0x11 value 0x0000 index 0x0000 length 4 moved 4 result 0 data 5A A5 3C 00
dio write --byte|dio write --byte 1 0x3C||control type 0xC0 request 0x11 value 0x0000 index 0x0000 length 4 moved 4 result 0 data 5A A5 3C 00\ncontrol type 0x40 request 0x10 value 0x0000 index 0x0000 length 4 moved 4 result 0 data 5A 3C 3C 00
ctr load, flat number|ctr load 4 1000 --mode 3||control type 0x40 request 0x23 value 0x7601 index 0x03E8 length 0 moved 0 result 0
ctr load --block|--json ctr load --block 2 0 65535 --mode 0|{"block":2,"counter":0,"mode":0,"load":65535}|control type 0x40 request 0x23 value 0x3002 index 0xFFFF length 0 moved 0 result 0
ctr load, last counter|ctr load 8 0 --mode 5||control type 0x40 request 0x23 value 0xBA02 index 0x0000 length 0 moved 0 result 0
ctr read one|ctr read 5|0|control type 0xC0 request 0x20 value 0x0201 index 0x0000 length 2 moved 2 result 0 data 00 00
ctr read --block|--json ctr read --block 1 2|{"count":0}|control type 0xC0 request 0x20 value 0x0201 index 0x0000 length 2 moved 2 result 0 data 00 00
ctr read all|ctr read|block 0 counter 0: 0\nblock 0 counter 1: 0\nblock 0 counter 2: 0\nblock 1 counter 0: 0\nblock 1 counter 1: 0\nblock 1 counter 2: 0\nblock 2 counter 0: 0\nblock 2 counter 1: 0\nblock 2 counter 2: 0|control type 0xC0 request 0x25 value 0x0000 index 0x0000 length 18 moved 18 result 0 data 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
ctr freq, the rate made|ctr freq 777 --block 2|777.000777 Hz|control type 0x40 request 0x23 value 0x7402 index 0x0063 length 0 moved 0 result 0\ncontrol type 0x40 request 0x23 value 0xB602 index 0x0027 length 0 moved 0 result 0
ctr freq --json|--json ctr freq 1000|{"hz":1000,"hz_requested":1000,"block":0}|control type 0x40 request 0x23 value 0x7400 index 0x003C length 0 moved 0 result 0\ncontrol type 0x40 request 0x23 value 0xB600 index 0x0032 length 0 moved 0 result 0
ctr freq 0 stops|ctr freq 0 --block 1|stopped|control type 0x40 request 0x21 value 0x7401 index 0x0000 length 0 moved 0 result 0\ncontrol type 0x40 request 0x21 value 0xB601 index 0x0000 length 0 moved 0 result 0
EOF_CASES
# A board of 32 direction groups: the mask goes little-endian after the 4 data bytes.
expect_requests "dio config, 32 groups" \
    "control type 0x40 request 0x12 value 0x0000 index 0x0000 length 12 moved 12 result 0 data 00 00 00 00 00 08 04 20 00 00 00 00" "" \
    --sim 0x8004 dio config --outputs 0x20040800
# 777 Hz from the 3 MHz root clock: no whole divisor; loads 99 and 39 make 3e6 / 3861 Hz.
expect_eq "ctr freq: the rate made" '{"hz":777.000777,"hz_requested":777,"block":2}' "$("$K" --sim 0x8001 --json ctr freq 777 --block 2)"

# --- analog input ----------------------------------------------------------------------------
out=$("$K" --sim 0x8145 --sim-input 0=1.5 --sim-input 2=-3.25 --json adc scan --channels 0-3 --range +-5)
expect_eq "adc scan volts" "1.500 0.000 -3.250 0.000" "$(json '" ".join("%.3f" % d["volts"][k] for k in ("0","1","2","3"))' <<<"$out")"
out=$("$K" --sim 0x8145 --sim-input 7=4.5 --json adc read-volts 7 3)
expect_eq "adc read-volts" "4.500 0.000" "$(json '"%.3f %.3f" % (d["volts"]["7"], d["volts"]["3"])' <<<"$out")"
out=$("$K" --sim 0x8145 --json adc config --channels 2-5 --range 0-5 --oversample 7)
# The whole block: the scan range in byte 18 (start and end channel nibbles), a range code for each
# of the 16 groups, the oversampling in byte 19.
expect_eq "adc config" '{"bytes":21,"start_channel":2,"end_channel":5,"ranges":['"$(printf '"0-5V",%.0s' $(seq 15))"'"0-5V"],"cal_mode":0,"trigger_mode":0,"oversample":7,"raw":"02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 00 00 52 07 00"}' "$out"

# A capture: levels and a sine, checked value by value and by the sine's frequency.
"$K" --sim 0x8145 --sim-input 0=1.25 --sim-input 1=sine:37:2 --sim-input 3=-0.5 \
    adc acquire --channels 0-3 --range +-5 --rate 1000 --seconds 1 --out "$work/cap.csv" 2>"$work/summary" \
    || fail "adc acquire exit code"
expect_eq "acquire summary" "recording 4 channels at 1000 scans/s (asked 1000) to $work/cap.csv: 1000 scans
1000 scans of 4 channels at 1000 scans/s to $work/cap.csv: complete, no gaps" "$(cat "$work/summary")"
"$PY" - "$work/cap.csv" <<'PYEOF' || fail "acquired CSV"
import sys, numpy as np
lines = open(sys.argv[1]).read().splitlines()
assert lines[0] == "time_s,ch0_V,ch1_V,ch2_V,ch3_V", lines[0]
d = np.array([[float(x) for x in l.split(",")] for l in lines[1:]])
assert d.shape == (1000, 5), d.shape
assert [l.split(",")[0] for l in lines[1:4]] == ["0.000000000", "0.001000000", "0.002000000"], lines[1:4]
assert np.allclose(d[:, 0], np.arange(1000) * 0.001, rtol=0, atol=1e-9), "time column"
assert np.allclose(d[:, 1], 1.25, atol=2e-4) and np.allclose(d[:, 3], 0, atol=2e-4) and np.allclose(d[:, 4], -0.5, atol=2e-4)
spectrum = abs(np.fft.rfft(d[:, 2] - d[:, 2].mean()))
peak = np.fft.rfftfreq(len(d), 0.001)[spectrum.argmax()]
assert abs(peak - 37) <= 1, peak
assert abs(d[:, 2].max() - 2) < 0.05 and abs(d[:, 2].min() + 2) < 0.05
PYEOF

# Raw binary: the counts as delivered, two bytes a sample.
"$K" --sim 0x8145 --sim-input 0=5 --json adc acquire --channels 0-1 --range 0-10 --samples 100 --out "$work/cap.bin" \
    >"$work/summary.json" || fail "binary acquire exit code"
expect_eq "binary summary" "100 False" "$(json 'd["scans"], d["interrupted"]' <"$work/summary.json" | tr -d '(),')"
expect_eq "binary size" "400" "$(stat -c %s "$work/cap.bin")"
expect_eq "binary counts" "32768 0" "$(od -An -tu2 -N4 "$work/cap.bin" | xargs)"

# --out - writes the CSV to stdout, the first row at time 0. 1000.5 scans/s of 2 channels asks
# the 10 MHz counters for 4997.5: the loads 98 and 51 make 1000.40016 scans/s, and the rows are
# dated by that rate. The counters are programmed before and stopped after, and the requests are
# pinned whole; with --counter-clock the board runs on its own clock and the counters are left alone.
counter_requests() { board_requests "$@" | grep ' request 0x2[0-9A-F] '; }
expect_eq "acquire --out -: the counters" "control type 0x40 request 0x23 value 0x7400 index 0x0062 length 0 moved 0 result 0
control type 0x40 request 0x23 value 0xB600 index 0x0033 length 0 moved 0 result 0
control type 0x40 request 0x21 value 0x7400 index 0x0000 length 0 moved 0 result 0
control type 0x40 request 0x21 value 0xB600 index 0x0000 length 0 moved 0 result 0" \
    "$(counter_requests --sim 0x8145 --sim-input 0=1.25 --sim-input 1=-2.5 adc acquire --channels 0-1 --range +-5V \
        --rate 1000.5 --samples 3 --out -)"
expect_eq "acquire --out -: exit status" "0" "$(cat "$work/status")"
expect_eq "acquire --out -: the CSV" "time_s,ch0_V,ch1_V
0.000000000,1.250000,-2.500000
0.000999600,1.250000,-2.500000
0.001999200,1.250000,-2.500000" "$(cat "$work/stdout")"
expect_eq "acquire --counter-clock: no counter request" "" \
    "$(counter_requests --sim 0x8145 adc acquire --channels 0-1 --counter-clock --rate 10 --samples 5 --format bin --out -)"
expect_eq "acquire --counter-clock: exit status" "0" "$(cat "$work/status")"
expect_eq "acquire --format bin to stdout: scans x channels x 2 bytes" "20" "$(stat -c %s "$work/stdout")"
# A slow acquisition ends before the board has filled one 512-byte read: the trace tells the
# read as short as it came (the bytes moved, not those asked for).
bulk=$(board_requests --sim 0x8145 adc acquire --channels 0 --rate 10 --samples 3 --out - | grep '^bulk-in ')
awk '$5 != 512 || $7 + 0 >= 512 { bad++ } END { exit !(NR >= 1 && !bad) }' <<<"$bulk" ||
    fail "a short bulk read in the trace: $bulk"
# --sim-unpaced: the board streams as fast as it is read, so 1000 scans at 10 scans/s (100 s
# paced) come at once, every one of them (the counting pattern). They fit the tool's queue for
# that rate whole (an unpaced stream longer than the queue loses scans, as a slow file does).
"$K" --sim 0x8145 --sim-unpaced --sim-counting adc acquire --channels 0-1 --rate 10 --samples 1000 --out "$work/unpaced.bin" \
    2>/dev/null || fail "--sim-unpaced: exit code"
"$PY" -c 'import sys, numpy as np; c = np.fromfile(sys.argv[1], dtype="<u2"); assert len(c) == 2000 and (c == np.arange(2000)).all(), c[:4]' \
    "$work/unpaced.bin" || fail "--sim-unpaced: the counting pattern"

# Ctrl-C ends the capture and leaves only whole rows.
"$K" --sim 0x8145 --sim-input 0=1 adc acquire --channels 0-2 --seconds 30 --out "$work/int.csv" 2>"$work/int.err" &
pid=$!
# The signal goes once more than 50 rows are in the file (the header is a line of its own).
rows_above() { [ "$(cat "$1" 2>/dev/null | wc -l)" -gt $(($2 + 1)) ]; }
wait_on $pid 120 rows_above "$work/int.csv" 50 || fail "interrupted acquire: no 50 rows (in 120 s, or it ended): $(cat "$work/int.err")"
kill -INT $pid
wait $pid; expect_eq "interrupted acquire: exit code" "3" "$?"
grep -q '^interrupted: [0-9]* of 30004 scans of 3 channels at 1000.10001 scans/s to .*/int.csv, no gaps$' "$work/int.err" \
    || fail "interrupted summary: $(cat "$work/int.err")"
"$PY" - "$work/int.csv" <<'PYEOF' || fail "interrupted CSV"
import sys
text = open(sys.argv[1]).read()
assert text.endswith("\n")
rows = text.splitlines()[1:]
assert 50 < len(rows) < 30000, len(rows)
assert all(len(r.split(",")) == 4 for r in rows)
PYEOF

# A capture that cannot be written fails instead of reporting success.
err=$("$K" --sim 0x8145 adc acquire --channels 0 --samples 100000 --out /dev/full 2>&1); rc=$?
expect_eq "unwritable output: exit code" "1" "$rc"
grep -q '^korvo: writing /dev/full failed' <<<"$err" || fail "unwritable output: $err"

# The progress bar appears on a terminal only.
grep -q '\[#' "$work/summary" && fail "progress bar without a terminal"
script -qec "$K --sim 0x8145 adc acquire --channels 0 --samples 200 --out $work/tty.csv" /dev/null >"$work/tty.out" 2>&1
grep -q '\] 100% 200/200 scans' "$work/tty.out" || fail "progress bar on a terminal: $(cat "$work/tty.out")"

# --plot draws the capture with the Python package's plotter, when the package is there.
src=$(cd "$(dirname "$0")/../.." && pwd)
if [ -f "$src/python/korvo/plot.py" ]; then
    "$K" --sim 0x8145 --sim-input 0=sine:5:3 adc acquire --channels 0-1 --range +-5 --seconds 0.2 \
        --out "$work/plot.csv" --plot "$work/plot.png" 2>/dev/null || fail "acquire --plot exit code"
    expect_eq "plot is a PNG" "PNG" "$(head -c 4 "$work/plot.png" | tail -c 3)"
else
    echo "skipped: --plot (no python/korvo package in the source tree)"
fi
"$K" --sim 0x8145 adc acquire --channels 0 --samples 10 --plot "$work/x.png" >/dev/null 2>&1
expect_eq "--plot without a CSV file: exit code" "2" "$?"

# --- analog output ---------------------------------------------------------------------------
expect_requests "dac set" "control type 0x40 request 0xB3 value 0x04D2 index 0x0001 length 0 moved 0 result 0" "" \
    --sim 0x8145 dac set 1 1234
err=$("$K" --sim 0x8145 dac set 9 1 2>&1); expect_eq "dac channel out of range: exit code" "2" "$?"
expect_eq "dac channel out of range" "korvo: CH: 9 is out of range (0 to 1)" "$err"

# 1000 Hz on the 12 MHz tick is divisor 12000, sent as its ones' complement; 500 samples of 2 bytes.
expect_requests "dac wave" "control type 0x40 request 0x3C value 0xD11F index 0x8001 length 0 moved 0 result 0
bulk-out pipe 0x06 length 1000 moved 1000 result 0" "500 samples at 1000 Hz" \
    --sim 0x8070 dac wave --shape square --hz 10 --rate 1000 --seconds 0.5

# --- calibration -----------------------------------------------------------------------------
"$K" --sim 0x8145 adc calibrate none --save "$work/cal.bin" || fail "adc calibrate none"
expect_eq "identity table saved" "262144 0 1 2 3" "$(stat -c %s "$work/cal.bin") $(od -An -tu2 -N8 "$work/cal.bin" | xargs)"
"$K" --sim 0x8145 adc calibrate "$work/cal.bin" || fail "adc calibrate from a file"
# File errors are told as file errors: which file, the system's reason, what was expected.
err=$("$K" --sim 0x8145 adc calibrate "$work/missing.bin" 2>&1); expect_eq "missing calibration file: exit code" "1" "$?"
expect_eq "missing calibration file" "korvo: calibration file $work/missing.bin: cannot open: No such file or directory" "$err"
head -c 1000 "$work/cal.bin" >"$work/short.bin"
err=$("$K" --sim 0x8145 adc calibrate "$work/short.bin" 2>&1); expect_eq "short calibration file: exit code" "1" "$?"
expect_eq "short calibration file" "korvo: calibration file $work/short.bin: 1000 bytes, expected 262144" "$err"
err=$("$K" --sim 0x8145 adc calibrate none --save /nonexistent/cal.bin 2>&1); expect_eq "unwritable --save: exit code" "1" "$?"
grep -q '^korvo: calibration file (--save) /nonexistent/cal.bin: .*No such file or directory' <<<"$err" || fail "unwritable --save: $err"

# --- memories, firmware, settings ------------------------------------------------------------
# The memories and the settings, case by case: the whole of each request and the output. A read
# of flash names its 16-bit word (0x10000 is word 0x8000); a write's high address bits go in wIndex.
printf '\x11\x22\x33\x44' >"$work/flash.bin"
printf '\x01\x02\x03' >"$work/ee3.bin"
probe='control type 0xC0 request 0xA3 value 0x8000 index 0x0001 length 3 moved 3 result 0 data 03 00 02'
while IFS='|' read -r what board args output requests; do
    expect_requests "$what" "$(printf '%b' "${requests//PROBE/$probe}")" "$(printf '%b' "${output//WORK/$work}")" \
        --sim "$board" ${args//WORK/$work}
done <<'EOF_CASES'
eeprom read|0x8145|eeprom read -a 3 -n 4|000003  FF FF FF FF|control type 0xC0 request 0xA2 value 0x1E03 index 0x0000 length 4 moved 4 result 0 data FF FF FF FF
eeprom write|0x8145|eeprom write -a 4 1 2 3||control type 0x40 request 0xA2 value 0x1E04 index 0x0000 length 3 moved 3 result 0 data 01 02 03
eeprom write --in|0x8145|--json eeprom write -a 200 --in WORK/ee3.bin|{"address":200,"size":3}|control type 0x40 request 0xA2 value 0x1EC8 index 0x0000 length 3 moved 3 result 0 data 01 02 03
flash write|0x8070|flash write -a 0x20000 -i WORK/flash.bin||control type 0x40 request 0xB5 value 0x0000 index 0x0001 length 4 moved 4 result 0 data 11 22 33 44
flash read|0x8070|--json flash read -a 0x10000 -n 2|{"address":65536,"bytes":[255,255]}|control type 0xC0 request 0xB5 value 0x8000 index 0x0000 length 2 moved 2 result 0 data FF FF
flash read -o|0x8070|--json flash read -a 0x10004 -n 4 -o WORK/flash-read.bin|{"address":65540,"size":4,"file":"WORK/flash-read.bin"}|control type 0xC0 request 0xB5 value 0x8002 index 0x0000 length 4 moved 4 result 0 data FF FF FF FF
flash erase|0x8070|flash erase 1||control type 0x40 request 0xFC value 0x0000 index 0x0001 length 0 moved 0 result 0
settings status|0x8145|settings status|0x00000000|control type 0xC0 request 0xB4 value 0x0000 index 0x0000 length 4 moved 4 result 0 data 00 00 00 00
clear-fifo, method 0|0x8145|settings clear-fifo||control type 0x40 request 0x35 value 0x0000 index 0x0000 length 0 moved 0 result 0
clear-fifo, method 1|0x8145|settings clear-fifo 1||control type 0x40 request 0x34 value 0x0000 index 0x0000 length 0 moved 0 result 0
clear-fifo, method 5|0x8145|settings clear-fifo 5||control type 0x40 request 0x38 value 0x0000 index 0x0000 length 0 moved 0 result 0
clear-fifo, method 86|0x8145|--json settings clear-fifo 86|{"cleared_fifo":true,"method":86}|control type 0x40 request 0x36 value 0x0000 index 0x0000 length 0 moved 0 result 0
reset-chip|0x8145|--json settings reset-chip|{"reset":true}|control type 0x40 request 0xA0 value 0xE600 index 0x0000 length 1 moved 1 result 0 data 01\ncontrol type 0x40 request 0xA0 value 0xE600 index 0x0000 length 1 moved 1 result 0 data 00
save-defaults|0x8145|--json settings save-defaults|{"saved_defaults":true}|PROBE\ncontrol type 0x40 request 0x3C value 0xA5C3 index 0x0010 length 0 moved 0 result 0
factory-defaults|0x8145|--json settings factory-defaults|{"restored_factory_defaults":true}|PROBE\ncontrol type 0x40 request 0x3C value 0xA5C3 index 0x0011 length 0 moved 0 result 0
defaults-table, empty|0x8145|settings defaults-table||PROBE\ncontrol type 0xC0 request 0x3C value 0x0000 index 0x0020 length 1024 moved 0 result 0
defaults-table -o|0x8145|--json settings defaults-table -o WORK/defaults.bin|{"address":0,"size":0,"file":"WORK/defaults.bin"}|PROBE\ncontrol type 0xC0 request 0x3C value 0x0000 index 0x0020 length 1024 moved 0 result 0
tick-rate, the rate made|0x8145|settings tick-rate 1000.3|1000.333444 Hz|PROBE\ncontrol type 0x40 request 0x3C value 0xD123 index 0x8001 length 0 moved 0 result 0
tick-rate --json|0x8145|--json settings tick-rate 1000.3|{"hz":1000.33344,"hz_requested":1000.3}|PROBE\ncontrol type 0x40 request 0x3C value 0xD123 index 0x8001 length 0 moved 0 result 0
tick-rate 0 stops|0x8145|settings tick-rate 0|stopped|PROBE\ncontrol type 0x40 request 0x3C value 0x0000 index 0x8001 length 0 moved 0 result 0
EOF_CASES
# 1000.3 Hz is 12 MHz / 11996.4: the tick divides by 11996 (0x2EDC, sent as its complement 0xD123).
expect_eq "flash read -o: the bytes" "ff ff ff ff" "$(od -An -tx1 "$work/flash-read.bin" | xargs)"
expect_eq "defaults-table -o: the table's bytes only" "0" "$(stat -c %s "$work/defaults.bin")"
err=$("$K" --sim 0x8145 eeprom read -a 300 2>&1); expect_eq "eeprom address: exit code" "2" "$?"
expect_eq "eeprom address" "korvo: --address: 300 is out of range (0 to 255)" "$err"
err=$("$K" --sim 0x8145 flash read 2>&1); expect_eq "flash without flash: exit code" "1" "$?"
printf '; nothing to load\n' >"$work/fw.txt"
expect_eq "firmware upload" '{"loaded":0}' "$("$K" --sim 0x8145 --json firmware upload "$work/fw.txt")"

# --- version, models, descriptions ---------------------------------------------------------
version=$(sed -n 's/^project(KORVO VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
expect_eq "--version" "korvo $version (library $version)" "$("$K" --version)"
expect_eq "--version --json" "$version $version" "$("$K" --json --version | json 'd["tool"], d["library"]' | tr -d "(),'")"
out=$("$K" --json sim models) || fail "sim models exit code"
# The first and last rows of the model table, a gap inside it, and the count of IDs it spans.
expect_eq "sim models: first, last" "0x4001 0x815F" "$(json 'd[0]["pid"], max(d, key=lambda m: m["product_id"])["pid"]' <<<"$out" | tr -d "(),'")"
expect_eq "sim models: a gap is not a model" "False True" "$(json '0x8007 in [m["product_id"] for m in d], 0x8145 in [m["product_id"] for m in d]' <<<"$out" | tr -d '(),')"
grep -q '^0x8145  SIM-8145    64 analog inputs (16-bit, 8 ranges, 1000000 conversions/s), 2 DACs (16-bit), 16 digital lines, 3 counters$' \
    <<<"$("$K" sim models)" || fail "sim models table: $("$K" sim models | grep 8145)"
err=$("$K" --sim 0x1234 list 2>&1); expect_eq "--sim without a model: exit code" "2" "$?"
expect_eq "--sim without a model: text" "korvo: --sim 0x1234: the simulator has no model of this product ID (korvo sim models lists them)" "$err"
out=$("$K" --sim 0x8145 --json info) || fail "info --json exit code"
expect_eq "info: what the board carries" "64 2 16 3 256 0 simulated 1000000.0" \
    "$(json 'd["analog_inputs"], d["analog_outputs"], d["dio_lines"], d["counters"], d["eeprom_bytes"], d["flash_bytes"], d["driver"], float(d["max_conversion_rate_hz"])' <<<"$out" | tr -d "(),'")"
expect_eq "info: ranges" "0-10V +-10V 0-5V +-5V 0-2V +-2V 0-1V +-1V" "$(json '" ".join(d["ranges"])' <<<"$out")"
out=$("$K" --sim 0x8071 info) || fail "info 0x8071"
grep -q '^analog output:  16 channels, 16-bit' <<<"$out" || fail "info 0x8071 outputs: $out"
grep -q '^flash:          2 MiB$' <<<"$out" || fail "info 0x8071 flash: $out"

# --- ranges: one table of names; every name means one range ----------------------------------
# A -3 V input reads -3 V in every bipolar spelling, 0 V (clipped) in the unipolar ones.
for r in '+-10' '+-10V' '±10' '±10 V' '-10..10' 'bipolar 10' 'BIPOLAR 10V'; do
    out=$("$K" --sim 0x8145 --sim-input 0=-3 --json adc scan --channels 0-0 --range "$r") || fail "range $r: exit code"
    expect_eq "range $r" "-3.000" "$(json '"%.3f" % d["volts"]["0"]' <<<"$out")"
done
for r in '0-10' '0-10V' '0..10' 'unipolar 10'; do
    out=$("$K" --sim 0x8145 --sim-input 0=-3 --sim-input 1=7.5 --json adc scan --channels 0-1 --range "$r") || fail "range $r: exit code"
    expect_eq "range $r" "0.000 7.500" "$(json '"%.3f %.3f" % (d["volts"]["0"], d["volts"]["1"])' <<<"$out")"
done
out=$("$K" --sim 0x8145 --sim-input 0=-0.75 --json adc scan --channels 0-0 --range '±1') || fail "range ±1"
expect_eq "range ±1" "-0.750" "$(json '"%.3f" % d["volts"]["0"]' <<<"$out")"
for r in '-10' '10' '1' '+-3' '0-10VV' ' '; do
    err=$("$K" --sim 0x8145 adc scan --channels 0-0 "--range=$r" 2>&1); rc=$?
    expect_eq "range '$r' refused: exit code" "2" "$rc"
    grep -qF "korvo: --range: \"$r\" is not a range name (valid: 0-10V, +-10V, 0-5V, +-5V, 0-2V, +-2V, 0-1V, +-1V" <<<"$err" \
        || fail "range '$r' refused: $err"
done

# --- values out of range are usage errors with the valid range -------------------------------
# check_usage WHAT EXPECTED-STDERR ARGS...: exit status 2 and exactly that message.
check_usage() {
    local what=$1 expected=$2
    shift 2
    local err rc
    err=$("$K" "$@" 2>&1 >/dev/null); rc=$?
    expect_eq "$what: exit code" "2" "$rc"
    expect_eq "$what: text" "$expected" "$err"
}
check_usage "read-volts outside the board" "korvo: CHANNEL: 70 is out of range (0 to 63)" --sim 0x8145 adc read-volts 70
check_usage "read-volts outside the scan" "korvo: CHANNEL: 7 is not in the scan --channels 0-3" --sim 0x8145 adc read-volts 7 --channels 0-3
check_usage "channels outside the board" "korvo: --channels 60-64: the board's channels are 0 to 63" --sim 0x8145 adc scan --channels 60-64
check_usage "ctr freq negative" "korvo: HZ: -5 is out of range (0 to stop, or 0.000698513248 to 750000 Hz)" --sim 0x8001 ctr freq -5
check_usage "ctr freq nan" 'korvo: HZ: "nan" is not a number' --sim 0x8001 ctr freq nan
check_usage "ctr freq too fast" "korvo: HZ: 750001 is out of range (0 to stop, or 0.000698513248 to 750000 Hz)" --sim 0x8001 ctr freq 750001
check_usage "ctr load mode" "korvo: --mode: 9 is out of range (0 to 5)" --sim 0x8001 ctr load 4 7 --mode 9
check_usage "ctr load counter" "korvo: COUNTER: 9 is out of range (0 to 8)" --sim 0x8001 ctr load 9 7
check_usage "ctr load value" "korvo: LOAD: 70000 is out of range (0 to 65535)" --sim 0x8001 ctr load 4 70000
check_usage "ctr block" "korvo: --block: 3 is out of range (0 to 2)" --sim 0x8001 ctr read --block 3
check_usage "dio line" "korvo: --line: 32 is out of range (0 to 31)" --sim 0x8001 dio read --line 32
check_usage "dio line negative" "korvo: --line: -1 is out of range (0 to 31)" --sim 0x8001 dio write --line -1 1
check_usage "dio line value" "korvo: dio write VALUE: 2 is out of range (0 to 1)" --sim 0x8001 dio write --line 3 2
check_usage "dio byte value" "korvo: dio write VALUE: 256 is out of range (0 to 255)" --sim 0x8001 dio write --byte 0 256
check_usage "dio port bytes" "korvo: dio write: 5 bytes given; the board has 4" --sim 0x8001 dio write 1 2 3 4 5
check_usage "--device" "korvo: --device: 32 is out of range (0 to 31)" --sim 0x8001 -d 32 info
check_usage "--device negative" "korvo: --device: -1 is out of range (0 to 31)" --sim 0x8001 -d -1 info
check_usage "--sim-dio" "korvo: --sim-dio: 300 is out of range (0 to 255)" --sim 0x8001 --sim-dio 300 dio read
err=$("$K" --sim 0x8001 dio read --bogus 2>&1); expect_eq "unknown option: exit code" "2" "$?"
expect_eq "unknown option: one line in the tool's style" "korvo: dio read: The following argument was not expected: --bogus (see korvo dio read --help)" "$err"

# --- --json: errors as objects, writes say what was written ----------------------------------
err=$("$K" --json --sim 0x8001 adc scan 2>&1 >/dev/null); rc=$?
expect_eq "json library error" "1 library 1349 the board lacks the feature scanning 1" \
    "$(json 'd["error"]["exit_status"], d["error"]["kind"], d["error"]["code"], d["error"]["text"], d["error"]["operation"], len(d)' <<<"$err" | tr -d "(),'")"
expect_eq "json library error: exit code" "1" "$rc"
err=$("$K" --json --sim 0x8001 ctr freq -5 2>&1 >/dev/null); expect_eq "json usage error: exit code" "2" "$?"
expect_eq "json usage error" "usage None ctr freq" "$(json 'd["error"]["kind"], d["error"]["code"], d["error"]["operation"]' <<<"$err" | tr -d "(),'")"
err=$("$K" --json --sim 0x8001 dio read --bogus 2>&1 >/dev/null); expect_eq "json parse error: exit code" "2" "$?"
expect_eq "json parse error" "usage 2" "$(json 'd["error"]["kind"], d["error"]["exit_status"]' <<<"$err" | tr -d "(),'")"

# --- a recording played back into a simulated board -------------------------------------------
# Channel 1 of a counting-pattern recording (1, 3, 5, ...) drives input 5 of another board at the
# recorded rate: the capture of input 5 at that rate is a run of the recording, sample for sample.
if "$PY" -c 'import h5py' 2>/dev/null; then
    "$K" --sim 0x8145 --sim-counting adc acquire --channels 0-1 --range +-10V --rate 1000 --samples 500 \
        --out "$work/counting.h5" 2>/dev/null || fail "recording to replay: exit code"
    "$K" --sim 0x8145 --sim-input "5=$work/counting.h5:1" adc acquire --channels 5 --range +-10V --rate 1000 \
        --samples 200 --out "$work/replayed.bin" 2>/dev/null || fail "replayed capture: exit code"
    "$PY" - "$work/counting.h5" "$work/replayed.bin" <<'PYEOF' || fail "replayed capture is a run of the recording"
import sys, h5py, numpy as np
recorded = h5py.File(sys.argv[1])["counts"][:, 1].astype(np.int64)
assert list(recorded[:3]) == [1, 3, 5], recorded[:3]
got = np.fromfile(sys.argv[2], dtype="<u2").astype(np.int64)
start = int(np.argmax(recorded == got[0]))
assert len(got) == 200 and np.array_equal(got, recorded[(start + np.arange(200)) % 500]), (got[:5], start)
PYEOF
    check_usage "replay: channel not in the recording" \
        "korvo: $work/counting.h5: channel 7 is not in the recording (its channels: 0, 1)" \
        --sim 0x8145 --sim-input "5=$work/counting.h5:7" list
else
    echo "skipped: replaying a recording (no h5py)"
fi

# Every command's --json output is one JSON document on stdout (and a failure's on stderr).
while read -r pid command; do
    out=$("$K" --sim "$pid" --json $command 2>"$work/json.err"); rc=$?
    if [ $rc -eq 0 ]; then
        "$PY" -c 'import json,sys; json.load(sys.stdin)' <<<"$out" 2>/dev/null || fail "--json $command: stdout is not JSON: $out"
    else
        fail "--json $command: exit code $rc: $(cat "$work/json.err")"
    fi
done <<'EOF_COMMANDS'
0x8145 list
0x8145 info
0x8001 dio read
0x8001 dio write 1 2
0x8001 dio config --outputs 1
0x8001 ctr read
0x8001 ctr load 1 100
0x8001 ctr freq 100
0x8145 adc config
0x8145 adc scan
0x8145 adc read-volts 0 3
0x8145 adc calibrate none
0x8145 dac set 0 100
0x8070 dac wave --seconds 0.01
0x8145 eeprom read -n 4
0x8145 eeprom write 1 2
0x8070 flash read -n 4
0x8070 flash erase 1
0x8145 settings status
0x8145 settings clear-fifo
0x8145 settings tick-rate 1000
0x8145 settings reset-chip
0x8145 settings defaults-table
0x8145 sim models
EOF_COMMANDS

# --- digital writes keep the other lines as the board has them -------------------------------
# The lines read 5A A5 00 00 from outside; clearing a line that is already clear, setting one that
# is already set and setting a clear one each send the port as read with only that bit changed (an
# all-zero image, or a toggle, would send other bytes).
dio_write() { "$K" --sim 0x8001 --sim-dio 0x5A,0xA5 --trace dio write "$@" 2>&1 >/dev/null | sed 's/^usb: slot 0 control //'; }
read_line='type 0xC0 request 0x11 value 0x0000 index 0x0000 length 4 moved 4 result 0 data 5A A5 00 00'
write_line() { echo "type 0x40 request 0x10 value 0x0000 index 0x0000 length 4 moved 4 result 0 data $1"; }
expect_eq "clear a clear line" "$read_line
$(write_line '5A A5 00 00')" "$(dio_write --line 0 0 | grep -v 'request 0x06\|value 0x0100')"
expect_eq "set a set line" "$read_line
$(write_line '5A A5 00 00')" "$(dio_write --line 8 1 | grep -v 'request 0x06\|value 0x0100')"
expect_eq "set a clear line" "$read_line
$(write_line '5B A5 00 00')" "$(dio_write --line 0 1 | grep -v 'request 0x06\|value 0x0100')"
expect_eq "clear a set line of byte 1" "$read_line
$(write_line '5A A1 00 00')" "$(dio_write --line 10 0 | grep -v 'request 0x06\|value 0x0100')"
expect_eq "write one byte" "$read_line
$(write_line '5A 3C 00 00')" "$(dio_write --byte 1 0x3C | grep -v 'request 0x06\|value 0x0100')"
expect_eq "dio write --json" '{"written":[91,165,0,0]}' "$("$K" --sim 0x8001 --sim-dio 0x5A,0xA5 --json dio write --line 0 1)"

finish "the korvo tool"
