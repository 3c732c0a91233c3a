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
