#!/bin/busybox sh
# /init of the test guest: loads the USB modules, starts one gadget per board on the dummy_hcd
# controllers, runs the guest suite through the kernel's host stack and writes the results to the
# second serial port (ttyS1) between two marker lines. Then it powers the guest off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /run /tmp
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp

results() { echo "$*" >/dev/ttyS1; }
finish() {
    results "KORVO-RESULTS-END $1"
    sync
    poweroff -f
}

# The modules in dependency order (modules/order); dummy_hcd with one controller per gadget.
for module in $(cat /modules/order); do
    params=""
    [ "$module" = dummy_hcd ] && params="num=3"
    insmod "/modules/$module.ko" $params || { results "KORVO-RESULTS-BEGIN"; results "insmod $module failed"; finish 1; }
done
mount -t configfs configfs /sys/kernel/config
mkdir -p /run/korvo /run/udev
# udev tells libusb (Debian's is built on libudev) when a board arrives or leaves.
/lib/systemd/systemd-udevd --daemon >/run/korvo/udevd.err 2>&1

for board in analog flash loader; do
    /opt/korvo/korvo_usbgadget "$board" >"/run/korvo/$board.err" 2>&1 &
done

# Every gadget bound, and the host side has enumerated all three boards.
boards_up() {
    n=0
    for v in /sys/bus/usb/devices/*/idVendor; do
        [ "$(cat "$v" 2>/dev/null)" = "@VENDOR@" ] && n=$((n + 1))
    done
    [ "$n" -ge 3 ]
}
i=0
while ! boards_up && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done

results "KORVO-RESULTS-BEGIN"
if ! boards_up; then
    results "the boards did not come up"
    for board in analog flash loader; do cat "/run/korvo/$board.err" "/run/korvo/$board.log" >/dev/ttyS1 2>&1; done
    finish 1
fi
# The gadgets' logs, for a failure or a hang.
gadget_logs() {
    for board in analog flash loader; do
        results "--- gadget $board (errors, then the last lines of its log)"
        cat "/run/korvo/$board.err" >/dev/ttyS1
        tail -n 40 "/run/korvo/$board.log" | cut -c1-200 >/dev/ttyS1
    done
}
# A suite that hangs still reports: the guest ends itself before the host's time limit.
( sleep @DEADLINE@; results "the guest suite did not finish in @DEADLINE@ s"; gadget_logs; finish 1 ) &
cd /tmp
set -o pipefail
/opt/korvo/korvo_usbkernel_tests --gtest_color=no @GTEST_ARGS@ 2>&1 | tee /tmp/tests.out >/dev/ttyS1
rc=$?
[ $rc -ne 0 ] && gadget_logs
finish $rc
