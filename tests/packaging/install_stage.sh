#!/usr/bin/env bash
# Installs the build tree into a fresh DESTDIR with the prefix the package uses, for the
# checks of the installed files.
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"

rm -rf "$OCRSNAP_STAGE"
DESTDIR=$OCRSNAP_STAGE cmake --install "$OCRSNAP_BUILD_DIR" --prefix /usr
[ -x "$prefix/bin/ocrsnap" ] || fail "the program was not installed to bin/"
finish
