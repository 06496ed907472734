#!/usr/bin/env bash
# The help page and the README are installed where the program and the user look for
# them (bin/../share/doc/ocrsnap/), and every local file that the help page refers to
# is installed beside it.
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"

docs=$prefix/share/doc/ocrsnap
help=$docs/help.html
expect_file "$help"
expect_file "$docs/README.md"
[ -f "$help" ] || finish

grep -qi '<html' "$help" || fail "help.html is not an HTML page"
grep -qiE '<meta charset="?utf-8' "$help" || fail "help.html does not declare its UTF-8 text"

references=$(grep -oiE '(src|href)="[^"]*"' "$help" | sed -E 's/^[^"]*"([^"]*)"$/\1/')
for reference in $references; do
    case $reference in
        http://* | https://* | mailto:* | '#'* | '') continue ;;
    esac
    target=${reference%%[#?]*}
    [ -e "$docs/$target" ] || fail "help.html refers to $reference, which is not installed"
done
finish
