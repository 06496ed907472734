#!/usr/bin/env bash
# The installed AppStream metainfo is valid on its own and together with the installed
# tree (its desktop entry and icon), describes this version, and shows a screenshot.
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
need_tool appstreamcli appstream

metainfo=$prefix/share/metainfo/io.github.ocrsnap.metainfo.xml
expect_file "$metainfo"
[ -f "$metainfo" ] || finish

appstreamcli validate --no-net --pedantic "$metainfo" ||
    fail "appstreamcli validate rejects the metainfo"
appstreamcli validate-tree --no-net "$prefix" ||
    fail "appstreamcli validate-tree rejects the installed tree"

# Element text of the metainfo, one match per line.
elements() {
    sed -n "s|.*<$1[^>]*>\([^<]*\)</$1>.*|\1|p" "$metainfo"
}

launchable=$(elements launchable)
[ -n "$launchable" ] || fail "the metainfo names no launchable desktop entry"
[ -z "$launchable" ] || [ -f "$prefix/share/applications/$launchable" ] ||
    fail "the launchable $launchable is not installed"

for binary in $(elements binary); do
    [ -x "$prefix/bin/$binary" ] || fail "the metainfo provides $binary, which is not in bin/"
done

grep -q "<release version=\"$OCRSNAP_VERSION\"" "$metainfo" ||
    fail "no <release> of version $OCRSNAP_VERSION"
image=$(elements image | head -n 1)
case $image in
    https://*.png) ;;
    *) fail "the default screenshot is not a PNG at an https address: '$image'" ;;
esac
# The picture behind that address is kept in the repository, for the web site, and has
# the size the metainfo gives.
picture=$OCRSNAP_SOURCE_DIR/packaging/screenshots/${image##*/}
if [ -f "$picture" ]; then
    declared=$(sed -n 's|.*<image [^>]*width="\([0-9]*\)" height="\([0-9]*\)".*|\1x\2|p' "$metainfo")
    [ "$(png_size "$picture" || true)" = "$declared" ] ||
        fail "${image##*/} is $(png_size "$picture" || echo 'not a PNG'); the metainfo says '$declared'"
else
    fail "packaging/screenshots/ lacks ${image##*/}"
fi
finish
