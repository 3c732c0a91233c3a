#!/usr/bin/env bash
# Runs the korvo tool's dac and maintenance commands on simulated boards as a user does: the
# requests each sends (--trace), what it prints, and the values and files it refuses.
# Usage: dac_test.sh PATH/TO/korvo
set -uo pipefail
K=$1
. "$(dirname "$0")/lib.sh"

OUT=0x8070     # 16 DACs, 2 MiB of flash; waveforms on the global tick (12 MHz / divisor)
ADC=0x8145     # 2 DACs, no flash
STREAM=0x8068  # one DAC fed through the digital stream
DIO=0x8001     # no DACs


# run ARGS...: the tool's stdout in $out, its stderr (trace lines and messages) in $err, status in $rc.
run() {
    out=$("$K" "$@" 2>"$work/err"); rc=$?
    err=$(cat "$work/err")
}
# sent WHAT LINE: the trace has exactly this request line.
sent() { grep -qxF "usb: slot 0 $2" <<<"$err" || fail "$1: no request [$2] in: $err"; }
# not_sent WHAT PATTERN: no trace line matches (a refused value sends nothing).
not_sent() { ! grep -q "$2" <<<"$err" || fail "$1: sent [$2]: $err"; }
# refused STATUS MESSAGE BOARD ARGS...: the command fails with STATUS and exactly MESSAGE, sending
# nothing beyond the enumeration's requests (descriptor, name and serial number).
refused() {
    local status=$1 message=$2 board=$3
    shift 3
    run --sim "$board" --trace "$@"
    expect_eq "$* : exit status" "$status" "$rc"
    expect_eq "$* : message" "$message" "$(grep -v '^usb: ' <<<"$err")"
    local extra
    extra=$(grep '^usb: ' <<<"$err" | grep -v ' request 0x06 value 0x0[13]0[02] \| request 0xA2 value 0x1DF8 ')
    [ -z "$extra" ] || fail "$* : sent requests: $extra"
}
# Every --json output must parse; each is kept and checked at the end.
json_outputs=()
keep_json() { json_outputs+=("$1"); }

# --- dac set: counts and volts, the exact requests --------------------------------------------
run --sim $OUT --trace dac set 3 1234
expect_eq "dac set counts: exit status" "0" "$rc"
sent "dac set counts" "control type 0x40 request 0xB3 value 0x04D2 index 0x0003 length 0 moved 0 result 0"
# 1.00001 V in 0-10 V is 6553.67 steps: rounded 6554 (0x199A), where truncation would give 0x1999.
run --sim $OUT --trace dac set --range 0-10V 0 1.00001V
sent "dac set volts" "control type 0x40 request 0xB3 value 0x199A index 0x0000 length 0 moved 0 result 0"
# -5.00002 V in +-10 V: 16383.93 steps, rounded 16384 (0x4000); --volts takes bare numbers.
run --sim $OUT --trace --json dac set --range +-10V --volts 2 -5.00002
sent "dac set --volts bipolar" "control type 0x40 request 0xB3 value 0x4000 index 0x0002 length 0 moved 0 result 0"
keep_json "$out"
expect_eq "dac set --volts JSON" '{"channels":[2],"counts":[16384],"range":"+-10V","volts":[-5]}' "$out"
# Two channels go in one group packet: mask 0x09, channel 0 at bytes 1-2, channel 3 at bytes 7-8.
run --sim $OUT --trace --json dac set --range 0-10V 0 1.00001V 3 0x1234
sent "dac set two channels" "control type 0x40 request 0xB3 value 0x0000 index 0x0000 length 17 moved 17 result 0 data 09 9A 19 00 00 00 00 34 12 00 00 00 00 00 00 00 00"
keep_json "$out"
# The volts are those the counts make: 6554 steps of 10/65536 V.
expect_eq "dac set JSON" '{"channels":[0,3],"counts":[6554,4660],"range":"0-10V","volts":[1.00006104,0.71105957]}' "$out"
run --sim $OUT --json dac set 5 65535
keep_json "$out"
expect_eq "dac set JSON without a range" '{"channels":[5],"counts":[65535]}' "$out"

# Refused values: the message names the valid range, exit status 2, nothing sent.
refused 2 "korvo: VALUE: -1 is out of range (0 to 65535 counts)" $OUT dac set 0 -1
refused 2 "korvo: VALUE: 65536 is out of range (0 to 65535 counts)" $OUT dac set 0 65536
refused 2 'korvo: VALUE: "nan" is not a number' $OUT dac set 0 nan
refused 2 'korvo: VALUE: "nan" is not a number' $OUT dac set --range 0-10V 0 nanV
refused 2 "korvo: VALUE: 2.5 is not a whole number of counts (volts are written 2.5V, with --range)" $OUT dac set 0 2.5
refused 2 "korvo: VALUE: 2.5V is in volts, which need the board's output range: give --range (the library cannot read it from the board)" $OUT dac set 0 2.5V
refused 2 "korvo: VALUE: 10 is out of range (0 to 9.99984741 V in 0-10V)" $OUT dac set --range 0-10V 0 10V
refused 2 "korvo: VALUE: -10.001 is out of range (-10 to 9.99969482 V in +-10V)" $OUT dac set --range +-10V 0 -10.001V
refused 2 "korvo: CH: 16 is out of range (0 to 15)" $OUT dac set 16 5
refused 2 "korvo: CH: 2 is out of range (0 to 1)" $ADC dac set 2 5
refused 2 "korvo: CH: -1 is out of range (0 to 15)" $OUT dac set -1 5
refused 2 "korvo: CH: 0 is given twice" $OUT dac set 0 1 0 2
refused 2 "korvo: dac set: give CH VALUE pairs" $OUT dac set 0 1 2
refused 1 "korvo: the board has no analog outputs: error 1349: the board lacks the feature" $DIO dac set 0 1
run --sim $OUT --json dac set 0 -1
expect_eq "usage error as JSON" "usage 2" "$(json 'd["error"]["kind"], d["error"]["exit_status"]' <<<"$err" | tr -d "(),'")"

# --- dac wave: the rate made, and samples for the rate made ---------------------------------
# 1000 Hz is 12 MHz / 12000 exactly: the tick's divisor goes as its ones' complement (0xD11F).
run --sim $OUT --trace dac wave --rate 1000 --seconds 0.5
expect_eq "dac wave exact rate" "500 samples at 1000 Hz" "$out"
sent "dac wave exact rate: tick" "control type 0x40 request 0x3C value 0xD11F index 0x8001 length 0 moved 0 result 0"
sent "dac wave exact rate: samples" "bulk-out pipe 0x06 length 1000 moved 1000 result 0"
# 7 MHz needs divisor 1.71: the tick makes 6 MHz (divisor 2), and 1 ms of it is 6000 samples, not 7000.
run --sim $OUT --trace dac wave --rate 7e6 --seconds 0.001 --hz 1000
expect_eq "dac wave rate made" "6000 samples at 6000000 Hz (the clock's nearest to 7000000 Hz)" "$out"
sent "dac wave rate made: tick" "control type 0x40 request 0x3C value 0xFFFD index 0x8001 length 0 moved 0 result 0"
sent "dac wave rate made: samples" "bulk-out pipe 0x06 length 12000 moved 12000 result 0"
run --sim $OUT --json dac wave --rate 1000.1 --seconds 0.5
keep_json "$out"
expect_eq "dac wave JSON" "0 500 1000.08334 1000.1" \
    "$(json 'd["channel"], d["samples"], "%.9g" % d["rate_hz"], d["rate_hz_requested"]' <<<"$out" | tr -d "(),'")"
expect_eq "dac wave JSON: the library's rate" "True" "$(json 'abs(d["rate_hz"] - 12e6 / 11999) < 1e-5' <<<"$out")"
# The digital-stream board's oscillator: 50 kHz is octave 5, DAC code 686, in its clock packet.
run --sim $STREAM --trace dac wave --rate 50000 --seconds 0.01
expect_eq "dac wave on the stream board" "500 samples at 49994.0558 Hz (the clock's nearest to 50000 Hz)" "$out"
sent "dac wave on the stream board: clock" "control type 0x40 request 0xBD value 0x0000 index 0x0000 length 5 moved 5 result 0 data 00 5A B8 00 00"

refused 2 "korvo: --rate: 1000000000 is out of range (183.108263 to 12000000 Hz)" $OUT dac wave --rate 1e9
refused 2 "korvo: --rate: 183 is out of range (183.108263 to 12000000 Hz)" $OUT dac wave --rate 183
refused 2 'korvo: --rate: "nan" is not a number' $OUT dac wave --rate nan
refused 2 "korvo: --rate: 1000 is out of range (1039 to 40000000 Hz)" $STREAM dac wave --rate 1000
refused 2 "korvo: --hz: 6000 is out of range (above 0 to 5000 Hz, half the rate of 10000 Hz)" $OUT dac wave --hz 6000
refused 2 "korvo: --hz: 0 is out of range (above 0 to 5000 Hz, half the rate of 10000 Hz)" $OUT dac wave --hz 0
refused 2 "korvo: --seconds: 0 is out of range (5e-05 to 214748.365 s at 10000 Hz)" $OUT dac wave --seconds 0
refused 2 "korvo: --seconds: 1000000 is out of range (5e-05 to 214748.365 s at 10000 Hz)" $OUT dac wave --seconds 1e6
refused 2 "korvo: --amplitude: 40000 is out of range (0 to 32767 counts at --offset 32768)" $OUT dac wave --amplitude 40000
refused 2 "korvo: --amplitude: 5 is out of range (0 to 4.99984741 V at --offset 5V)" $OUT dac wave --range 0-10V --offset 5V --amplitude 5V
refused 2 "korvo: --offset: 65536 is out of range (0 to 65535 counts)" $OUT dac wave --offset 65536
refused 1 "korvo: the board has no analog outputs: error 1349: the board lacks the feature" $DIO dac wave

# The shapes' first samples, written with --save: 1 kHz at 8 kHz, amplitude 1000 about 30000.
# Below the centre the sine's 29292.9 rounds to 29293 (truncation would give 29292).
for case in "sine:30000 30707 31000 30707 30000 29293 29000 29293" \
            "square:31000 31000 31000 31000 29000 29000 29000 29000" \
            "triangle:30000 30500 31000 30500 30000 29500 29000 29500"; do
    shape=${case%%:*}
    run --sim $OUT dac wave --shape $shape --hz 1000 --rate 8000 --seconds 0.001 --amplitude 1000 --offset 30000 \
        --save "$work/$shape.txt"
    expect_eq "dac wave $shape: exit status" "0" "$rc"
    expect_eq "dac wave $shape: samples" "${case#*:}" "$(xargs <"$work/$shape.txt")"
done
# Volts about the middle of 0-10 V: 5 V is 32768 counts, 2.5 V of amplitude 16384.
run --sim $OUT dac wave --shape square --range 0-10V --offset 5V --amplitude 2.5V --hz 1000 --rate 4000 \
    --seconds 0.001 --save "$work/volts.txt"
expect_eq "dac wave in volts" "49152 49152 16384 16384" "$(xargs <"$work/volts.txt")"
# --volts: the bare numbers of --offset and --amplitude are volts, the same play.
run --sim $OUT dac wave --shape square --range 0-10V --volts --offset 5 --amplitude 2.5 --hz 1000 --rate 4000 \
    --seconds 0.001 --save "$work/volts-flag.txt"
expect_eq "dac wave --volts" "49152 49152 16384 16384" "$(xargs <"$work/volts-flag.txt")"

# --file plays its counts as they are, at the rate made.
# What it plays is what --save writes: the file's counts in the file's order.
run --sim $OUT --trace dac wave --file "$work/sine.txt" --rate 8000 --save "$work/replayed.txt"
expect_eq "dac wave --file" "8 samples at 8000 Hz" "$out"
sent "dac wave --file: samples" "bulk-out pipe 0x06 length 16 moved 16 result 0"
expect_eq "dac wave --file: the counts played" "$(xargs <"$work/sine.txt")" "$(xargs <"$work/replayed.txt")"
printf '1\n0x10\n\n65535\r\n' >"$work/counts.txt"
run --sim $OUT --json dac wave --file "$work/counts.txt" --rate 1000 --save "$work/counts-played.txt"
keep_json "$out"
expect_eq "dac wave --file: blank lines, hex and CR LF" "3 1 16 65535" \
    "$(json 'd["samples"]' <<<"$out") $(xargs <"$work/counts-played.txt")"
printf '1\n70000\n' >"$work/big.txt"
refused 2 "korvo: dac wave --file $work/big.txt line 2: 70000 is out of range (0 to 65535 counts)" $OUT dac wave --file "$work/big.txt"
refused 1 "korvo: dac wave --file $work/missing.txt: cannot open: No such file or directory" $OUT dac wave --file "$work/missing.txt"
refused 1 "korvo: dac wave --save /nonexistent/x.txt: cannot create: No such file or directory" $OUT dac wave --save /nonexistent/x.txt
run --sim $OUT dac wave --file "$work/counts.txt" --hz 5
expect_eq "dac wave --file with --hz: exit status" "2" "$rc"
expect_eq "dac wave --file with --hz" "korvo: dac wave: --hz excludes --file (see korvo dac wave --help)" "$err"
"$K" dac set --help | grep -q 'cannot read a board' || fail "dac set --help says volts need --range"

# --- eeprom and flash: addresses and sizes within the memory --------------------------------
run --sim $ADC --trace eeprom read -a 250
sent "eeprom read to the end" "control type 0xC0 request 0xA2 value 0x1EFA index 0x0000 length 6 moved 6 result 0 data FF FF FF FF FF FF"
run --sim $ADC --trace --json eeprom write -a 4 1 2 0x03
sent "eeprom write" "control type 0x40 request 0xA2 value 0x1E04 index 0x0000 length 3 moved 3 result 0 data 01 02 03"
keep_json "$out"
expect_eq "eeprom write JSON" '{"address":4,"size":3}' "$out"
run --sim $ADC --json eeprom read -n 4 -o "$work/ee.bin"
keep_json "$out"
expect_eq "eeprom read --out JSON" "{\"address\":0,\"size\":4,\"file\":\"$work/ee.bin\"}" "$out"
expect_eq "eeprom read --out bytes" "ff ff ff ff" "$(od -An -tx1 "$work/ee.bin" | xargs)"
refused 2 "korvo: --address: 300 is out of range (0 to 255)" $ADC eeprom read -a 300
refused 2 "korvo: --address: -1 is out of range (0 to 255)" $ADC eeprom read -a -1
refused 2 "korvo: --size: 10 is out of range (1 to 6 bytes from address 250)" $ADC eeprom read -a 250 -n 10
refused 2 "korvo: --size: 0 is out of range (1 to 256 bytes from address 0)" $ADC eeprom read -n 0
refused 2 "korvo: BYTE: 7 values, expected 1 to 6 (address 250 to the end of the 256 bytes)" $ADC eeprom write -a 250 1 2 3 4 5 6 7
refused 2 "korvo: BYTE: 256 is out of range (0 to 255)" $ADC eeprom write 256
refused 1 "korvo: eeprom read --out /nonexistent/ee.bin: cannot create: No such file or directory" $ADC eeprom read -o /nonexistent/ee.bin
refused 1 "korvo: eeprom write --in $work/missing.bin: cannot open: No such file or directory" $ADC eeprom write --in "$work/missing.bin"
refused 1 "korvo: eeprom write --in $work: is a directory, not a file" $ADC eeprom write --in "$work"
head -c 300 /dev/zero >"$work/300.bin"
refused 1 "korvo: eeprom write --in $work/300.bin: 300 bytes, expected 1 to 256 (address 0 to the end of the 256 bytes)" $ADC eeprom write --in "$work/300.bin"
: >"$work/empty.bin"
refused 1 "korvo: eeprom write --in $work/empty.bin: 0 bytes, expected 1 to 256 (address 0 to the end of the 256 bytes)" $ADC eeprom write --in "$work/empty.bin"

# Flash moves 16-bit words in requests of 4096 bytes; the write's high address bits go in wIndex.
head -c 9000 /dev/zero >"$work/9000.bin"
run --sim $OUT --trace --json flash write -a 0x20000 -i "$work/9000.bin"
zeros="$(printf '00 %.0s' $(seq 32))..."
sent "flash write: first request" "control type 0x40 request 0xB5 value 0x0000 index 0x0001 length 4096 moved 4096 result 0 data $zeros"
sent "flash write: second request" "control type 0x40 request 0xB5 value 0x0800 index 0x0001 length 4096 moved 4096 result 0 data $zeros"
sent "flash write: last request" "control type 0x40 request 0xB5 value 0x1000 index 0x0001 length 808 moved 808 result 0 data $zeros"
keep_json "$out"
expect_eq "flash write JSON" '{"address":131072,"size":9000}' "$out"
run --sim $OUT --trace --json flash erase 31
sent "flash erase" "control type 0x40 request 0xFC value 0x0000 index 0x001F length 0 moved 0 result 0"
keep_json "$out"
expect_eq "flash erase JSON" '{"sector":31}' "$out"
refused 2 "korvo: SECTOR: 32 is out of range (0 to 31)" $OUT flash erase 32
refused 2 "korvo: SECTOR: -1 is out of range (0 to 31)" $OUT flash erase -1
refused 2 "korvo: --address: 1048576 is out of range (0 to 1048575)" $OUT flash read -a 0x100000
refused 2 "korvo: --address: 0x11 is odd; flash moves whole 16-bit words (even addresses)" $OUT flash read -a 0x11
refused 2 "korvo: --size: 7 is odd; flash moves whole 16-bit words (even byte counts)" $OUT flash read -n 7
refused 2 "korvo: the bytes to write: 3 is odd; flash moves whole 16-bit words (even byte counts)" $OUT flash write 1 2 3
refused 2 "korvo: --address: 2097152 is out of range (0 to 2097151)" $OUT flash write -a 0x200000 1 2
refused 1 "korvo: the board has no flash: error 1349: the board lacks the feature" $ADC flash read

# --- firmware upload: the list and its images checked as files ------------------------------
# A data record (2 bytes at 0x0000) and the end record; the checksums sum each record to 0.
printf ':020000001234B8\r\n:00000001FF\r\n' >"$work/good.hex"
printf '; one image\n8040=%s\n' "$work/good.hex" >"$work/list.txt"
run --sim $ADC --json firmware upload "$work/list.txt"
keep_json "$out"
expect_eq "firmware upload, no board waiting" '{"loaded":0}' "$out"
refused 1 "korvo: firmware list $work/missing.txt: cannot open: No such file or directory" $ADC firmware upload "$work/missing.txt"
printf '8040=%s\nxyz=foo.hex\n' "$work/good.hex" >"$work/badkey.txt"
refused 2 "korvo: firmware list $work/badkey.txt line 2: \"xyz=foo.hex\" is not PID=FILE (PID in hex)" $ADC firmware upload "$work/badkey.txt"
printf '18040=%s\n' "$work/good.hex" >"$work/bigpid.txt"
refused 2 "korvo: firmware list $work/bigpid.txt line 1: PID: 98368 is out of range (0 to 65535)" $ADC firmware upload "$work/bigpid.txt"
printf '8040=%s\n' "$work/none.hex" >"$work/noimage.txt"
refused 1 "korvo: firmware image (firmware list $work/noimage.txt line 1) $work/none.hex: cannot open: No such file or directory" $ADC firmware upload "$work/noimage.txt"
printf ':020000001234B9\n' >"$work/sum.hex"
printf '8040=%s\n' "$work/sum.hex" >"$work/sum.txt"
refused 1 "korvo: firmware image (firmware list $work/sum.txt line 1) $work/sum.hex: line 1: the record's checksum does not match; expected Intel HEX" $ADC firmware upload "$work/sum.txt"
printf ':020000001234B8\n020000001234B8\n' >"$work/colon.hex"
printf '8040=%s\n' "$work/colon.hex" >"$work/colon.txt"
refused 1 "korvo: firmware image (firmware list $work/colon.txt line 1) $work/colon.hex: line 2: not an Intel HEX record; expected Intel HEX" $ADC firmware upload "$work/colon.txt"

# --- settings --------------------------------------------------------------------------------
run --sim $ADC --trace --json settings clear-fifo 86
sent "clear-fifo 86" "control type 0x40 request 0x36 value 0x0000 index 0x0000 length 0 moved 0 result 0"
keep_json "$out"
expect_eq "clear-fifo JSON" '{"cleared_fifo":true,"method":86}' "$out"
refused 2 "korvo: METHOD: 2 is not a FIFO-clear method (0, 1, 5 or 86)" $ADC settings clear-fifo 2
refused 2 "korvo: METHOD: -1 is out of range (0 to 4294967295)" $ADC settings clear-fifo -1
run --sim $ADC --trace --json settings tick-rate 1000.1
sent "tick-rate" "control type 0x40 request 0x3C value 0xD120 index 0x8001 length 0 moved 0 result 0"
keep_json "$out"
expect_eq "tick-rate JSON" "1000.08334 1000.1" "$(json '"%.9g" % d["hz"], d["hz_requested"]' <<<"$out" | tr -d "(),'")"
run --sim $ADC --trace settings tick-rate 0
expect_eq "tick-rate 0" "stopped" "$out"
sent "tick-rate 0" "control type 0x40 request 0x3C value 0x0000 index 0x8001 length 0 moved 0 result 0"
refused 2 "korvo: HZ: 1000000000 is out of range (0 to stop, or 183.108263 to 12000000 Hz)" $ADC settings tick-rate 1e9
refused 2 "korvo: HZ: -5 is out of range (0 to stop, or 183.108263 to 12000000 Hz)" $ADC settings tick-rate -5
refused 2 'korvo: HZ: "inf" is not a number' $ADC settings tick-rate inf
run --sim $ADC --trace --json settings reset-chip
sent "reset-chip: hold" "control type 0x40 request 0xA0 value 0xE600 index 0x0000 length 1 moved 1 result 0 data 01"
sent "reset-chip: run" "control type 0x40 request 0xA0 value 0xE600 index 0x0000 length 1 moved 1 result 0 data 00"
keep_json "$out"
expect_eq "reset-chip JSON" '{"reset":true}' "$out"
refused 1 "korvo: settings defaults-table --out /nonexistent/t.bin: cannot create: No such file or directory" $ADC settings defaults-table -o /nonexistent/t.bin

for doc in "${json_outputs[@]}"; do
    "$PY" -c 'import json,sys; json.loads(sys.argv[1])' "$doc" 2>/dev/null || fail "not JSON: $doc"
done

finish "dac and maintenance commands"
