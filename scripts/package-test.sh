#!/usr/bin/env bash
# Installs the KORVO packages with apt into a pristine Debian 12 root and uses them there as a
# user would, then removes them and checks that nothing of them is left:
#   scripts/package-test.sh [DEB_DIR]        (as root; DEB_DIR default build-deb/, from package.sh)
# The root is made by debootstrap (minbase) from the Debian archive that this host's apt uses:
# its Debian sources, the apt settings that say how to reach them (Acquire::) and the certificate
# authorities the host trusts are copied in, nothing else of the host. In the root: korvo
# --version, the simulated boards listed, captures to CSV and to HDF5 with a plot, a C program
# built with pkg-config and one with find_package(korvo), a simulated scan in Python, the manual
# pages and the completion. KORVO_TEST_ROOT=DIR keeps the root in DIR (made afresh) for a look
# afterwards; by default it is removed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh

KORVO_PACKAGE_TEST_PACKAGES=(debootstrap debian-archive-keyring ca-certificates)
[ "$(id -u)" -eq 0 ] || { echo "scripts/package-test.sh makes a root with debootstrap: run it as root" >&2; exit 1; }
korvo_require_packages "${KORVO_PACKAGE_TEST_PACKAGES[@]}"

debs=$(realpath "${1:-build-deb}")
version=$(sed -n 's/^project(KORVO VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packages=(libkorvo0.1 libkorvo-dev korvo-tools python3-korvo)
files=()
for p in "${packages[@]}"; do
    f=("$debs/${p}_${version}_"*.deb)
    [ -f "${f[0]}" ] || { echo "no $p $version package in $debs (scripts/package.sh builds them)" >&2; exit 1; }
    files+=("${f[0]}")
done

# The Debian archive of the host: its deb822 stanzas and one-line entries that the Debian archive
# keyring signs (third-party sources stay out), and the first bookworm mirror for debootstrap.
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
sources=$(mktemp)
/usr/bin/python3 - "$keyring" >"$sources" <<'PYEOF'
import glob, sys
keyring = sys.argv[1]
out = []
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in open(path).read().split("\n\n"):
        fields = {}
        for line in stanza.splitlines():
            if ":" in line and not line.startswith((" ", "#")):
                key, value = line.split(":", 1)
                fields[key.strip().lower()] = value.strip()
        if fields.get("enabled", "yes").lower() == "no" or "deb" not in fields.get("types", "").split():
            continue
        if keyring in fields.get("signed-by", ""):
            out.append("\n".join(l for l in stanza.splitlines() if not l.startswith("#")))
lines = []
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        for line in open(path):
            if line.startswith("deb ") and keyring in line:
                lines.append(line.strip())
    except FileNotFoundError:
        pass
print("\n\n".join(out))
if lines:
    print("#LIST")
    print("\n".join(lines))
PYEOF
mirror=$(awk '/^URIs:/ && !m { m = $2 } END { print m }' "$sources")
if [ -z "$mirror" ]; then
    mirror=$(awk '/^deb / { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' "$sources")
fi
[ -n "$mirror" ] || { echo "the host's apt sources name no Debian archive signed by $keyring" >&2; exit 1; }

root=${KORVO_TEST_ROOT:-$(mktemp -d /var/tmp/korvo-root.XXXXXX)}
mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
    rm -f "$sources"
    [ -n "${KORVO_TEST_ROOT:-}" ] || rm -rf --one-file-system "$root"
}
trap cleanup EXIT
rm -rf --one-file-system "$root" && mkdir -p "$root"

echo "=== debootstrap: a Debian 12 minbase root in $root"
debootstrap --variant=minbase --keyring="$keyring" bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
    tail -n 30 "$root.debootstrap.log" >&2; exit 1; }
rm -f "$root.debootstrap.log"

# The host's Debian sources, how it reaches them, and the authorities it trusts.
rm -f "$root/etc/apt/sources.list"
sed -n '/^#LIST$/q;p' "$sources" >"$root/etc/apt/sources.list.d/debian.sources"
sed -n '/^#LIST$/,$p' "$sources" | sed 1d >"$root/etc/apt/sources.list"
for conf in /etc/apt/apt.conf.d/*; do
    grep -q '^[[:space:]]*Acquire' "$conf" 2>/dev/null && cp "$conf" "$root/etc/apt/apt.conf.d/"
done
mkdir -p "$root/etc/ssl/certs"
cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

for m in proc sys dev dev/pts; do
    mkdir -p "$root/$m"
    case $m in
        proc) mount -t proc proc "$root/proc" ;;
        sys) mount -t sysfs sysfs "$root/sys" ;;
        dev | dev/pts) mount --bind "/$m" "$root/$m" ;;
    esac
    mounted+=("$root/$m")
done

mkdir -p "$root/root/debs" "$root/root/work"
cp "${files[@]}" "$root/root/debs/"
cp examples/dio_loopback.c "$root/root/work/"
cat >"$root/root/work/in-root.sh" <<'ROOTEOF'
# Runs in the root: VERSION PACKAGE...
set -euo pipefail
version=$1
shift
packages=("$@")
export DEBIAN_FRONTEND=noninteractive
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_eq() { [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"; }
cd /root/work

echo "--- apt: the tools the checks use"
apt-get update -qq
# What a user would have to build and to draw: a compiler, pkg-config, CMake, man, and the
# Python modules python3-korvo suggests.
apt-get install -y -qq --no-install-recommends gcc libc6-dev pkg-config cmake make man-db bash-completion \
    python3-matplotlib python3-h5py >/dev/null
# Everything on the system before the packages, to compare with after their removal.
snapshot() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /root -o -path /tmp \
        -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \) -prune \
        -o -print | sort
}
snapshot >/tmp/before.txt

echo "--- apt: the KORVO packages"
apt-get install -y -qq --no-install-recommends /root/debs/*.deb >/dev/null

echo "--- korvo --version, list"
expect_eq "korvo --version" "korvo $version (library $version)" "$(korvo --version)"
korvo --sim 0x8145 list >list.txt
grep -q '0x8145' list.txt || fail "korvo --sim 0x8145 list: $(cat list.txt)"

echo "--- captures to CSV and to HDF5 with a plot"
korvo --sim 0x8145 --sim-input 1=2.5 adc acquire --channels 0-3 --range +-10V --seconds 1 --out cap.csv
rows=$(grep -c '^[0-9]' cap.csv)
expect_eq "rows of a 1 s capture at 1000 scans/s" 1000 "$rows"
korvo --sim 0x8145 --sim-input 1=2.5 adc acquire --channels 0-3 --range +-10V --seconds 1 --out cap.h5 --plot cap.png
expect_eq "the PNG's signature" "89504e470d0a1a0a" "$(head -c 8 cap.png | od -An -tx1 | tr -d ' \n')"
python3 - <<'PYEOF' || fail "the HDF5 recording"
import h5py, numpy as np
with h5py.File("cap.h5", "r") as f:
    datasets = []
    f.visititems(lambda name, item: datasets.append(item) if isinstance(item, h5py.Dataset) else None)
    counts = max(datasets, key=lambda d: d.size)
    assert counts.shape == (1000, 4), counts.shape
PYEOF

echo "--- a C program with pkg-config, one with find_package"
gcc dio_loopback.c $(pkg-config --cflags --libs korvo) -o loopback-pc
./loopback-pc >/dev/null || fail "the pkg-config build"
mkdir -p consumer
cat >consumer/CMakeLists.txt <<'CMEOF'
cmake_minimum_required(VERSION 3.25)
project(korvo_consumer LANGUAGES C)
find_package(korvo REQUIRED)
add_executable(loopback ../dio_loopback.c)
target_link_libraries(loopback PRIVATE korvo::korvo)
CMEOF
cmake -S consumer -B consumer/build >/dev/null
cmake --build consumer/build >/dev/null
consumer/build/loopback >/dev/null || fail "the find_package build"

echo "--- Python: a simulated scan"
python3 - <<'PYEOF' || fail "import korvo"
import korvo, korvo.sim
sim = korvo.sim.attach(0x8145, serial_number=0x51)
sim.set_input(0, 2.5)
sim.set_input(3, -1.25)
with korvo.Board(serial_number=0x51) as board:
    board.ai.set_range("+-10V")
    volts = board.ai.scan_volts()
assert abs(volts[0] - 2.5) < 0.001 and abs(volts[3] + 1.25) < 0.001, volts[:4]
PYEOF

echo "--- manual pages and completion"
grep -q 'korvo' <<<"$(man -P cat korvo 2>/dev/null)" || fail "man korvo"
grep -q -- '--channels' <<<"$(man -P cat korvo-adc-acquire 2>/dev/null)" || fail "man korvo-adc-acquire"
completion=$(bash -c '. /usr/share/bash-completion/completions/korvo
    COMP_WORDS=(korvo ad); COMP_CWORD=1; _korvo; echo "${COMPREPLY[*]}"
    COMP_WORDS=(korvo adc acquire --for); COMP_CWORD=3; _korvo; echo "${COMPREPLY[*]}"
    COMP_WORDS=(korvo adc acquire --format ""); COMP_CWORD=4; _korvo; echo "${COMPREPLY[*]}"')
expect_eq "completion" $'adc\n--format\ncsv bin h5' "$completion"

echo "--- removal"
apt-get purge -y -qq --autoremove "${packages[@]}" >/dev/null
left=$(dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' 2>/dev/null | grep -i korvo || true)
[ -z "$left" ] || fail "packages left in dpkg's database: $left"
snapshot >/tmp/after.txt
diff /tmp/before.txt /tmp/after.txt >/tmp/diff.txt || fail "files changed by installing and removing: $(cat /tmp/diff.txt)"
ROOTEOF

echo "=== in the root: install, use, remove"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    bash /root/work/in-root.sh "$version" "${packages[@]}"
echo "=== the packages installed, worked and left nothing behind in a pristine Debian 12"
