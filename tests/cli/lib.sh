# What the tool's test scripts share; sourced after `K=PATH/TO/korvo`. Each script runs the tool as
# a user does, counts its failed checks and ends with finish.
PY=${KORVO_PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# expect_eq WHAT EXPECTED ACTUAL
expect_eq() { [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"; }
# json FILTER-EXPRESSION < json: prints the value of a Python expression over the parsed document d
json() { "$PY" -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

# finish WHAT: the script's verdict and exit status.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "$1: all checks passed"
}

# The requests the enumeration sends on every run (device descriptor, product name, serial number):
# left out of what a command is checked to send.
enumeration=' request 0x06 value 0x0[13]0[02] \| request 0xA2 value 0x1DF8 '
# board_requests ARGS...: the trace lines of the command's own requests, one a line, without the
# "usb: slot 0 " in front; its stdout goes to $work/stdout, its exit status to $work/status.
board_requests() {
    { "$K" --trace "$@" 2>&1 >"$work/stdout"; echo $? >"$work/status"; } | grep '^usb: ' | grep -v "$enumeration" |
        sed 's/^usb: slot [0-9]* //'
}
# expect_requests WHAT EXPECTED-REQUESTS EXPECTED-STDOUT ARGS...: the command succeeds, sends exactly
# these requests (one a line, in order) and prints exactly that.
expect_requests() {
    local what=$1 requests=$2 output=$3
    shift 3
    expect_eq "$what: requests" "$requests" "$(board_requests "$@")"
    expect_eq "$what: exit status" "0" "$(cat "$work/status")"
    expect_eq "$what: output" "$output" "$(cat "$work/stdout")"
}
# wait_for SECONDS COMMAND...: until the command succeeds, or the deadline (a generous one: the
# machine may be loaded); the status tells which.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do [ $SECONDS -ge $deadline ] && return 1; sleep 0.05; done
}
# wait_on PID SECONDS COMMAND...: as wait_for, but gives up at once when process PID has ended
# (a command that failed will write nothing more); the status is the command's last.
wait_on() {
    local pid=$1 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
        if [ $SECONDS -ge $deadline ] || ! kill -0 "$pid" 2>/dev/null; then
            "$@"
            return
        fi
        sleep 0.05
    done
}
