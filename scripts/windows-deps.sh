# What the Windows build of the korvo tool needs beyond the library's cross-build; sourced by
# scripts/windows.sh and scripts/package.sh after scripts/setup.sh.
#
#   korvo_windows_tool_headers DIR
#
# fills DIR with the tool's header-only libraries, and nothing else, for the mingw-w64 compiler
# (-DKORVO_TOOL_HEADERS=DIR, tools/korvo/WindowsHeaders.cmake), and DIR/licenses with their
# licences:
# - CLI11 and nlohmann-json: the headers of Debian's libcli11-dev and nlohmann-json3-dev;
# - cpp-httplib: Debian's libcpp-httplib-dev has only the declarations, its implementation being in
#   a Linux library, so the whole header comes from Debian's source package of the same version,
#   with Debian's patches applied. apt fetches it into a state directory of DIR's own (the
#   system's apt configuration is not changed), from the deb-src twins of the system's Debian
#   entries; apt checks it against the archive's signed index and dpkg-source against the .dsc.
KORVO_WINDOWS_TOOL_PACKAGES=(libcli11-dev nlohmann-json3-dev libcpp-httplib-dev dpkg-dev)

korvo_windows_tool_headers() {
    local dir=$1
    korvo_require_packages "${KORVO_WINDOWS_TOOL_PACKAGES[@]}"
    local version
    version=$(dpkg-query -W -f '${source:Version}' libcpp-httplib-dev)
    if [ -f "$dir/httplib.h" ] && [ "$(cat "$dir/.httplib-version" 2>/dev/null)" = "$version" ]; then
        return 0
    fi
    echo "windows-deps: the Windows tool's headers in $dir (cpp-httplib $version from its Debian source)"
    rm -rf "$dir"
    mkdir -p "$dir/licenses" "$dir/.apt/sources.list.d" "$dir/.apt/lists/partial" "$dir/.apt/cache/archives/partial"
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && sed 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$file" >"$dir/.apt/sources.list.d/$(basename "$file")"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] && sed -n 's/^deb\s/deb-src /p' "$file" >"$dir/.apt/sources.list.d/$(basename "$file").list"
    done
    local apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$dir/.apt/sources.list.d"
        -o "Dir::State::Lists=$dir/.apt/lists" -o "Dir::Cache=$dir/.apt/cache")
    [ "$(id -u)" = 0 ] && apt+=(-o APT::Sandbox::User=root)
    "${apt[@]}" update >"$dir/.apt/update.log" 2>&1 || {
        cat "$dir/.apt/update.log" >&2
        echo "windows-deps: apt-get update of the source indexes failed" >&2
        return 1
    }
    (cd "$dir/.apt" && "${apt[@]}" source --download-only "cpp-httplib=$version" >download.log 2>&1) || {
        cat "$dir/.apt/download.log" >&2
        echo "windows-deps: cannot fetch Debian's source of cpp-httplib $version" >&2
        return 1
    }
    dpkg-source --require-strong-checksums -x "$dir"/.apt/cpp-httplib_*.dsc "$dir/.apt/src" >"$dir/.apt/extract.log" 2>&1 || {
        cat "$dir/.apt/extract.log" >&2
        echo "windows-deps: the source of cpp-httplib does not match its .dsc" >&2
        return 1
    }
    cp "$dir/.apt/src/httplib.h" "$dir/httplib.h"
    cp "$dir/.apt/src/LICENSE" "$dir/licenses/cpp-httplib.txt"
    cp -r /usr/include/CLI "$dir/CLI"
    cp -r /usr/include/nlohmann "$dir/nlohmann"
    cp /usr/share/doc/libcli11-dev/copyright "$dir/licenses/CLI11.txt"
    cp /usr/share/doc/nlohmann-json3-dev/copyright "$dir/licenses/nlohmann-json.txt"
    rm -rf "$dir/.apt"
    echo "$version" >"$dir/.httplib-version"
}
