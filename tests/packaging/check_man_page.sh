#!/usr/bin/env bash
# ocrsnap(1) is installed, formats without warnings, and names every environment variable
# that the program's code reads and the settings file.
source "$(dirname "$0")/common.sh"
need_tool man man-db

page=$prefix/share/man/man1/ocrsnap.1.gz
expect_file "$page"
[ -f "$page" ] || finish

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
    fail "man cannot format the page"
[ -z "$warnings" ] || fail "the page formats with warnings: $warnings"

text=$(zcat "$page")
environment_section=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' <<<"$text")

# The variables the program reads: names given to getenv and Qt's environment readers,
# and every OCRSNAP_ name in the program's sources (constants passed to a reader).
program_sources=()
for area in app capture ocr platform; do
    program_sources+=("$OCRSNAP_SOURCE_DIR/$area")
done
variables=$(
    {
        grep -rhoE '(getenv|qgetenv|qEnvironmentVariable[A-Za-z]*)\("[A-Za-z_][A-Za-z0-9_]*"' \
            --include='*.cpp' --include='*.h' "${program_sources[@]}" || true
        grep -rhoE '"OCRSNAP_[A-Z0-9_]+"' --include='*.cpp' --include='*.h' \
            "${program_sources[@]}" || true
    } | sed -E 's/^[^"]*"//; s/"$//' | sort -u
)
# The variables the program's settings and TLS rest on, read by the libraries it uses.
variables+=$'\n'"DISPLAY XDG_CONFIG_HOME SSL_CERT_FILE"
for name in $variables; do
    grep -qE "^\.B $name\$" <<<"$environment_section" ||
        fail "ENVIRONMENT does not describe $name"
done

grep -q 'ocrsnap/user.reg' <<<"$text" || fail "the page does not say where the settings are kept"
finish
