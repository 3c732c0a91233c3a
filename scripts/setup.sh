# Sourced by the scripts: makes sure the packages a build needs are installed. As root it installs
# what is missing with apt-get; otherwise it prints the exact apt-get line and stops.
# Usage: korvo_require_packages pkg...
korvo_require_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    if [ -z "${KORVO_APT_UPDATED:-}" ]; then
        apt-get update -qq
        export KORVO_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

KORVO_NATIVE_PACKAGES=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libusb-1.0-0-dev binutils
    libbenchmark-dev libcli11-dev libcpp-httplib-dev nlohmann-json3-dev python3 python3-pytest python3-numpy
    python3-matplotlib libhdf5-dev python3-h5py mypy python3-venv python3-setuptools python3-pip
    dpkg-dev curl zip unzip)
# The Python package's tests run under the system's interpreter, which has the packages above.
KORVO_PYTHON=/usr/bin/python3

korvo_jobs() { nproc 2>/dev/null || echo 2; }

# Node.js and npm, for the panel's chart library and its browser test. A Node.js that brings its
# own npm is kept; without one, Debian's packages are installed.
korvo_require_npm() {
    command -v npm >/dev/null 2>&1 && command -v node >/dev/null 2>&1 && return 0
    korvo_require_packages nodejs npm
}

# The npm packages of korvo panel (its chart library, built into the tool, and the browser driver
# of its test), as pinned by tools/korvo/panel/package-lock.json; installed again when the lock
# file changed.
korvo_panel_modules() {
    local dir=tools/korvo/panel
    if [ -f "$dir/node_modules/.package-lock.json" ] && [ ! "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
        return 0
    fi
    korvo_require_npm
    (cd "$dir" && npm ci --no-audit --no-fund)
}
