#!/usr/bin/env bash
# The manual pages are installed, format without warnings, and name every environment
# variable that their program's code reads and every option of their program's --help:
# ocrsnap(1) also where the settings are kept, ocrsnap-provider(1) when the provider is
# installed.
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
need_tool man man-db

# Prints the environment variables that the sources in the given folders read: names given
# to getenv and Qt's environment readers, and every OCRSNAP_ name (constants passed to a
# reader). The provider's ready file is left out: it writes the program's variables for
# the scripts, the provider does not read them.
variables_read_in() {
    local folders=()
    for area in "$@"; do
        folders+=("$OCRSNAP_SOURCE_DIR/$area")
    done
    {
        grep -rhoE '(getenv|qgetenv|qEnvironmentVariable[A-Za-z]*)\("[A-Za-z_][A-Za-z0-9_]*"' \
            --include='*.cpp' --include='*.h' "${folders[@]}" || true
        grep -rhoE '"OCRSNAP_[A-Z0-9_]+"' --include='*.cpp' --include='*.h' \
            --exclude='ReadyFile.*' "${folders[@]}" || true
    } | sed -E 's/^[^"]*"//; s/"$//' | sort -u
}

# Checks that one installed page formats cleanly and loads its troff source into `text`
# (empty when the page is missing).
load_page() {
    local page=$prefix/share/man/man1/$1.1.gz warnings
    text=
    if [ ! -f "$page" ]; then
        fail "missing ${page#"$OCRSNAP_STAGE"}"
        return 0
    fi
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
        fail "man cannot format $1(1)"
    [ -z "$warnings" ] || fail "$1(1) formats with warnings: $warnings"
    text=$(zcat "$page")
}

# Checks that the ENVIRONMENT section of a page describes each of the given variables.
expect_environment() {
    local title=$1 text=$2 section
    shift 2
    section=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' <<<"$text")
    for name in "$@"; do
        grep -qE "^\.B $name\$" <<<"$section" || fail "ENVIRONMENT of $title does not describe $name"
    done
}

# Checks that the OPTIONS of a page describe each option that the program's --help lists.
expect_options() {
    local title=$1 text=$2 program=$3 options
    options=$("$program" --help 2>&1 | grep -oE -- '--[a-z][a-z-]*' | sort -u) ||
        fail "$(basename "$program") --help lists no options"
    for option in $options; do
        grep -qE "^\.BI? ${option//-/\\\\-}( |\$)" <<<"$text" ||
            fail "OPTIONS of $title do not describe $option"
    done
}

# ocrsnap(1): the program's own reads, and those its settings and TLS rest on through the
# libraries it uses.
load_page ocrsnap
if [ -n "$text" ]; then
    # shellcheck disable=SC2046 # one word per variable
    expect_environment "ocrsnap(1)" "$text" $(variables_read_in app capture ocr settings platform base) \
        DISPLAY XDG_CONFIG_HOME SSL_CERT_FILE
    grep -q 'ocrsnap/user.reg' <<<"$text" || fail "ocrsnap(1) does not say where the settings are kept"
    expect_options "ocrsnap(1)" "$text" "$prefix/bin/ocrsnap"
fi

# ocrsnap-provider(1), with the provider.
provider=$prefix/bin/ocrsnap-provider
if [ -x "$provider" ]; then
    load_page ocrsnap-provider
    if [ -n "$text" ]; then
        # shellcheck disable=SC2046
        expect_environment "ocrsnap-provider(1)" "$text" $(variables_read_in provider base) \
            TESSDATA_PREFIX XDG_DATA_HOME
        expect_options "ocrsnap-provider(1)" "$text" "$provider"
    fi
fi
finish
