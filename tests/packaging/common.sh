# shellcheck shell=bash
# Shared by the packaging tests: the paths ctest passes in and small checks.
# OCRSNAP_SOURCE_DIR, OCRSNAP_BUILD_DIR and OCRSNAP_VERSION come from ctest;
# OCRSNAP_STAGE is the DESTDIR that packaging.install fills (prefix /usr).
set -euo pipefail

: "${OCRSNAP_SOURCE_DIR:?set by ctest}"
: "${OCRSNAP_BUILD_DIR:?set by ctest}"
: "${OCRSNAP_STAGE:?set by ctest}"
: "${OCRSNAP_VERSION:?set by ctest}"

# shellcheck disable=SC2034 # used by the scripts that source this file
prefix=$OCRSNAP_STAGE/usr
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Ends the test: passes when no check has failed.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

need_tool() {
    command -v "$1" >/dev/null || {
        echo "FAIL: $1 is missing (Debian package $2, listed in scripts/packages.txt)" >&2
        exit 1
    }
}

expect_file() {
    [ -f "$1" ] || fail "missing ${1#"$OCRSNAP_STAGE"}"
}

# Prints the value of KEY in the [Desktop Entry] group of a desktop file.
desktop_value() {
    sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$2"'=//p}' "$1" | head -n 1
}

# Prints "WIDTHxHEIGHT" of a PNG file, read from its IHDR chunk.
png_size() {
    local header
    header=$(od -An -tx1 -j 16 -N 8 "$1" | tr -d ' \n')
    [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 1
    echo "$((16#${header:0:8}))x$((16#${header:8:8}))"
}

# Prints the PNG colour type (6 = RGBA).
png_colour_type() {
    od -An -tu1 -j 25 -N 1 "$1" | tr -d ' \n'
}
