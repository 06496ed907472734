#!/usr/bin/env bash
# The program's icon is in the hicolor theme at 48x48 and at a larger or scalable size,
# and every installed PNG has the size of the folder it is in.
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"

theme=$prefix/share/icons/hicolor
icon=ocrsnap

small=$theme/48x48/apps/$icon.png
expect_file "$small"
if [ -f "$small" ]; then
    [ "$(png_size "$small")" = 48x48 ] || fail "48x48/apps/$icon.png is $(png_size "$small" || echo 'not a PNG')"
    [ "$(png_colour_type "$small")" = 6 ] || fail "48x48/apps/$icon.png has no alpha channel (RGBA)"
fi

larger=0
for png in "$theme"/*/apps/*.png; do
    [ -e "$png" ] || continue
    folder=$(basename "$(dirname "$(dirname "$png")")")
    [ "$(png_size "$png" || true)" = "$folder" ] ||
        fail "${png#"$theme"/} is $(png_size "$png" || echo 'not a PNG'), not $folder"
    side=${folder%%x*}
    [ "$(basename "$png")" = "$icon.png" ] && [ "$side" -gt 48 ] && larger=1
done
svg=$theme/scalable/apps/$icon.svg
if [ -f "$svg" ]; then
    grep -q '<svg' "$svg" || fail "scalable/apps/$icon.svg is not an SVG picture"
    larger=1
fi
[ "$larger" = 1 ] || fail "no size of $icon larger than 48x48 and no scalable icon"
finish
