#!/usr/bin/env bash
# korvo panel owns its port: a second panel on a port in use fails with "korvo: panel: port N in
# use" (exit 1) while the first keeps serving every request, and a panel started again on the
# port as soon as the first has ended takes it back (its last connections still in TIME_WAIT).
# Usage: tests/panel/port_test.sh KORVO_TOOL
set -uo pipefail
tool="$1"
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Starts `korvo panel ARGS` in the background (output in $work/NAME.out) and waits, 30 s at most,
# for the URL it prints; sets $pid and $port.
start() {
    local name="$1"
    shift
    "$tool" --sim 0x8145 panel "$@" >"$work/$name.out" 2>&1 &
    pid=$!
    pids+=("$pid")
    local deadline=$((SECONDS + 30))
    until grep -q 'open http' "$work/$name.out"; do
        kill -0 "$pid" 2>/dev/null || fail "$name exited: $(cat "$work/$name.out")"
        [ "$SECONDS" -lt "$deadline" ] || fail "$name printed no URL: $(cat "$work/$name.out")"
        sleep 0.05
    done
    port="$(sed -n 's|.*open http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/$name.out")"
}

# GET PATH from the panel on PORT [naming the server HOST]; the whole answer (status line,
# headers, body) on stdout.
get() {
    exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
    printf 'GET %s HTTP/1.1\r\nHost: %s:%s\r\nConnection: close\r\n\r\n' "$2" "${3:-127.0.0.1}" "$1" >&3
    cat <&3
    exec 3<&-
}

# A second panel must not start: a 20 s limit stops one that listens by mistake.
expect_in_use() {
    local what="$1"
    shift
    local err status
    err="$(timeout 20 "$tool" --sim 0x8145 panel "$@" 2>&1 >/dev/null)"
    status=$?
    [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1 ($err)"
    [ "$err" = "korvo: panel: port $port in use" ] || fail "$what: said \"$err\""
}

start first --port 0
first=$pid
expect_in_use "the same address and port" --port "$port"
expect_in_use "every address on the port" --listen 0.0.0.0 --port "$port"

# The first panel answers every request itself (with a shared port the kernel would have handed
# some of them to the second one).
for i in 1 2 3 4 5 6; do
    answer="$(get "$port" /api/info)" || fail "request $i: no connection"
    case "$answer" in
    "HTTP/1.1 200 OK"*'"simulated":true'*) ;;
    *) fail "request $i: $answer" ;;
    esac
done

kill -TERM "$first"
wait "$first"
status=$?
[ "$status" -eq 0 ] || fail "the first panel ended with $status: $(cat "$work/first.out")"
used="$port"
start again --port "$used"
[ "$port" = "$used" ] || fail "started again on port $port, not $used"
case "$(get "$port" /api/info)" in
"HTTP/1.1 200 OK"*) ;;
*) fail "the panel started again does not answer" ;;
esac
kill -TERM "$pid"
wait "$pid"

# --allow-host NAME: requests that name the server so are served, other names still refused.
start named --port 0 --allow-host board.lab
for host in board.lab:200 other.lab:403 localhost:200; do
    status="$(get "$port" /api/info "${host%:*}" | head -1 | tr -d '\r')"
    [ "$status" = "HTTP/1.1 ${host#*:} $([ "${host#*:}" = 200 ] && echo OK || echo Forbidden)" ] ||
        fail "--allow-host board.lab, Host ${host%:*}: $status"
done
echo "tests/panel/port_test.sh: passed"
