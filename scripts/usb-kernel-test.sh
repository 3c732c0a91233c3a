#!/usr/bin/env bash
# The libusb back end on a real kernel USB stack: boots Debian's kernel in QEMU with dummy_hcd,
# where korvo_usbgadget plays simulated boards through FunctionFS on the gadget side and the guest
# test suite reaches them through usbfs and libusb on the host side.
#
#   scripts/usb-kernel-test.sh
#
# Installs what it needs (QEMU, busybox, the kernel package: downloaded and unpacked into the build
# folder, never installed), builds the gadget and the guest suite, makes the initramfs, boots the
# guest under a hard time limit, copies the suite's output out over the second serial port and
# ends with the line "N passed, M failed, K skipped". Exits non-zero on a failure, a skip or a
# time-out: every test of the guest suite has its board in the guest, so none may skip (a skip
# there would be a test that checked nothing). The suite includes the libusb back end's board
# tests (tests/libusb/LibusbBoardTest.cpp), which skip on a machine without a board. Everything it
# makes is in build-usbkernel/. KORVO_GUEST_SANITIZE=address|thread builds the guest suite with
# that sanitizer; KORVO_GUEST_TCG=1 skips the KVM probe; KORVO_GUEST_TIMEOUT bounds the guest (s);
# KORVO_GUEST_GTEST passes options to the guest suite (say "--gtest_filter=GuestStream.*
# --gtest_repeat=20" to run one family again and again).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
. scripts/setup.sh
korvo_require_packages cmake ninja-build g++ pkg-config binutils libgtest-dev libusb-1.0-0-dev \
    qemu-system-x86 busybox-static cpio gzip

VENDOR_ID=0x1234   # the gadgets' vendor ID; the guest's library build looks for it
OUT="$ROOT/build-usbkernel"
GUEST_TIMEOUT=${KORVO_GUEST_TIMEOUT:-300}
mkdir -p "$OUT/dl"
start=$(date +%s)

fail() {
    echo "usb-kernel-test: $*" >&2
    echo "0 passed, 1 failed, 0 skipped"
    exit 1
}

# --- The kernel: the version Debian's linux-image-amd64 names, unpacked here --------------------
if [ -z "${KORVO_APT_UPDATED:-}" ] && ! apt-cache show linux-image-amd64 >/dev/null 2>&1; then
    apt-get update -qq
fi
KPKG=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
[ -n "$KPKG" ] || fail "no kernel package named by linux-image-amd64"
KVER=${KPKG#linux-image-}
KDIR="$OUT/kernel-$KVER"
if [ ! -f "$KDIR/boot/vmlinuz-$KVER" ]; then
    (cd "$OUT/dl" && rm -f linux-image-*.deb && apt-get download "$KPKG" >/dev/null 2>&1) || fail "cannot download $KPKG"
    rm -rf "$KDIR"
    dpkg -x "$OUT"/dl/"$KPKG"_*.deb "$KDIR"
fi
MODDIR="$KDIR/lib/modules/$KVER"

# udev's daemon, unpacked here too: Debian's libusb learns of arrivals and departures from udev, so
# a guest without it would never see a board come or go after the library started.
UDEV_DIR="$OUT/udev"
if [ ! -x "$UDEV_DIR/bin/udevadm" ]; then
    (cd "$OUT/dl" && rm -f udev_*.deb && apt-get download udev >/dev/null 2>&1) || fail "cannot download udev"
    rm -rf "$UDEV_DIR"
    dpkg -x "$OUT"/dl/udev_*.deb "$UDEV_DIR"
fi
UDEVD="$UDEV_DIR/bin/udevadm"  # udevadm runs as the daemon under the name systemd-udevd

# A module's file and the modules it needs (from its own .modinfo: the package ships no modules.dep).
module_file() {
    find "$MODDIR/kernel" \( -name "$1.ko" -o -name "$(echo "$1" | tr _ -).ko" -o -name "$(echo "$1" | tr - _).ko" \
        -o -name "$1.ko.xz" -o -name "$1.ko.zst" \) | head -n 1
}
module_deps() {
    objcopy -O binary --only-section=.modinfo "$1" /dev/stdout 2>/dev/null | tr '\0' '\n' | sed -n 's/^depends=//p' | tr ',' ' '
}
ORDER=()
declare -A SEEN=()
add_module() {
    local name=${1//-/_} file dep
    [ -n "${SEEN[$name]:-}" ] && return
    SEEN[$name]=1
    file=$(module_file "$1")
    [ -n "$file" ] || fail "kernel module $1 not found"
    mkdir -p "$OUT/initramfs/modules"
    local copy="$OUT/initramfs/modules/$name.ko"
    case "$file" in
        *.xz) xz -dc "$file" >"$copy" ;;
        *.zst) zstd -qdc "$file" >"$copy" ;;
        *) cp "$file" "$copy" ;;
    esac
    for dep in $(module_deps "$copy"); do add_module "$dep"; done
    ORDER+=("$name")
}

# --- The programs ----------------------------------------------------------------------------
# The gadget is built where the library has no USB back end; the suite where it has libusb and
# looks for the gadgets' vendor ID.
build() {  # build DIR TARGET CMAKE-OPTIONS...
    local dir=$1 target=$2
    shift 2
    { cmake -S . -B "$dir" -G Ninja -DKORVO_WERROR=ON -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF \
          -DKORVO_BUILD_USBGADGET=ON -DKORVO_GADGET_VENDOR_ID=$VENDOR_ID "$@" &&
          cmake --build "$dir" -j "$(korvo_jobs)" --target "$target"; } >"$dir.log" 2>&1 ||
        { tail -n 40 "$dir.log" >&2; fail "building $target failed"; }
}
build "$OUT/gadget" korvo_usbgadget -DKORVO_USB_BACKEND=none
# KORVO_GUEST_SANITIZE=address or thread builds the guest suite with that sanitizer.
GUEST_BUILD="$OUT/guest${KORVO_GUEST_SANITIZE:+-$KORVO_GUEST_SANITIZE}"
build "$GUEST_BUILD" korvo_usbkernel_tests -DKORVO_USB_BACKEND=libusb -DKORVO_USB_VENDOR_ID=$VENDOR_ID \
    ${KORVO_GUEST_SANITIZE:+-DKORVO_SANITIZE=$KORVO_GUEST_SANITIZE -DCMAKE_BUILD_TYPE=Debug}
GADGET="$OUT/gadget/tools/usbgadget/korvo_usbgadget"
SUITE="$GUEST_BUILD/tools/usbgadget/korvo_usbkernel_tests"

# --- The initramfs ---------------------------------------------------------------------------
rm -rf "$OUT/initramfs"
mkdir -p "$OUT/initramfs"/{bin,dev,proc,sys,run,tmp,opt/korvo,modules}
for module in dummy_hcd libcomposite usb_f_fs; do add_module "$module"; done
printf '%s\n' "${ORDER[@]}" >"$OUT/initramfs/modules/order"
cp /bin/busybox "$OUT/initramfs/bin/busybox"
for program in "$GADGET" "$SUITE"; do strip --strip-debug -o "$OUT/initramfs/opt/korvo/$(basename "$program")" "$program"; done
mkdir -p "$OUT/initramfs/lib/systemd"
cp "$UDEVD" "$OUT/initramfs/lib/systemd/systemd-udevd"
# Every shared library the programs load, at the path the loader looks for it.
for lib in $(ldd "$GADGET" "$SUITE" "$UDEVD" | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// && $2 ~ /^\(0x/ {print $1}' | sort -u); do
    mkdir -p "$OUT/initramfs$(dirname "$lib")"
    cp -L "$lib" "$OUT/initramfs$lib"
done
GTEST_ARGS=${KORVO_GUEST_GTEST:-}
case "$GTEST_ARGS" in *[!A-Za-z0-9_.*:=/\ -]*) fail "KORVO_GUEST_GTEST takes gtest options only" ;; esac
# The guest gives up on its suite a little before the limit here, so that a hang still reports.
DEADLINE=$(( GUEST_TIMEOUT > 120 ? GUEST_TIMEOUT - 60 : GUEST_TIMEOUT / 2 ))
sed -e "s/@VENDOR@/$(printf '%04x' $VENDOR_ID)/" -e "s|@GTEST_ARGS@|$GTEST_ARGS|" -e "s/@DEADLINE@/$DEADLINE/g" \
    tools/usbgadget/guest-init.sh >"$OUT/initramfs/init"
chmod +x "$OUT/initramfs/init"
(cd "$OUT/initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$OUT/initrd.gz"

# --- Boot ------------------------------------------------------------------------------------
# KVM only when a short probe boots with it (it has been seen to hang); TCG otherwise.
QEMU_BASE=(qemu-system-x86_64 -m 512 -smp 2 -nic none -no-reboot -display none -monitor none
    -kernel "$KDIR/boot/vmlinuz-$KVER" -initrd "$OUT/initrd.gz")
ACCEL=(-accel tcg -cpu max)
if [ -w /dev/kvm ] && [ -z "${KORVO_GUEST_TCG:-}" ]; then
    mkdir -p "$OUT/probe/bin"
    cp /bin/busybox "$OUT/probe/bin/busybox"
    printf '#!/bin/busybox sh\n/bin/busybox echo KVM-PROBE-OK\n/bin/busybox poweroff -f\n' >"$OUT/probe/init"
    chmod +x "$OUT/probe/init"
    (cd "$OUT/probe" && find . | cpio -o -H newc --quiet | gzip -1) >"$OUT/probe.gz"
    if timeout 10 qemu-system-x86_64 -m 256 -nic none -no-reboot -display none -monitor none -accel kvm -cpu host \
        -kernel "$KDIR/boot/vmlinuz-$KVER" -initrd "$OUT/probe.gz" -serial file:"$OUT/probe.log" \
        -append "console=ttyS0 quiet panic=-1" >/dev/null 2>&1 && grep -q KVM-PROBE-OK "$OUT/probe.log"; then
        ACCEL=(-accel kvm -cpu host)
    fi
fi
echo "usb-kernel-test: booting $KPKG (${ACCEL[1]}), at most ${GUEST_TIMEOUT}s"
rm -f "$OUT/console.log" "$OUT/results.txt"
set +e
timeout "$GUEST_TIMEOUT" "${QEMU_BASE[@]}" "${ACCEL[@]}" -serial file:"$OUT/console.log" \
    -serial file:"$OUT/results.txt" -append "console=ttyS0 quiet loglevel=4 panic=-1 rdinit=/init"
qemu_rc=$?
set -e

# --- Results ---------------------------------------------------------------------------------
tr -d '\r' <"$OUT/results.txt" 2>/dev/null | sed -n '/^KORVO-RESULTS-BEGIN$/,/^KORVO-RESULTS-END/p' >"$OUT/results.log" || true
sed '1d;$d' "$OUT/results.log"
end_line=$(tail -n 1 "$OUT/results.log")
echo "usb-kernel-test: $(( $(date +%s) - start ))s in all"
if [ "${end_line#KORVO-RESULTS-END }" = "$end_line" ]; then
    echo "usb-kernel-test: the guest did not finish (qemu exit $qemu_rc); the end of its console:" >&2
    tail -n 40 "$OUT/console.log" >&2 || true
    fail "no results"
fi
passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$OUT/results.log" | tail -n 1)
failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$OUT/results.log" | tail -n 1)
skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$OUT/results.log" | tail -n 1)
passed=${passed:-0}
failed=${failed:-0}
skipped=${skipped:-0}
grep '^THROUGHPUT' "$OUT/results.log" | sed 's/^/usb-kernel-test: /' || true
# The tests that skipped, each with its reason (gtest prints the reason just before the line).
if [ "$skipped" != 0 ]; then
    echo "usb-kernel-test: tests skipped in the guest, where none may skip:" >&2
    grep -B 1 '^\[  SKIPPED \] .* ([0-9]* ms)$' "$OUT/results.log" | grep -v '^--$' | sed 's/^/  /' >&2
fi
rc=${end_line#KORVO-RESULTS-END }
if [ "$rc" != 0 ] && [ "$failed" = 0 ]; then failed=1; fi
echo "$passed passed, $failed failed, $skipped skipped"
[ "$rc" = 0 ] && [ "$failed" = 0 ] && [ "$skipped" = 0 ] && [ "$passed" -gt 0 ]
