#!/usr/bin/env bash
# The installed menu entry is valid, names the installed program and an installed icon of
# the hicolor theme, and speaks Chinese and English.
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
need_tool desktop-file-validate desktop-file-utils

entry=$prefix/share/applications/ocrsnap.desktop
expect_file "$entry"
[ -f "$entry" ] || finish

# Hints count too: a clean entry shows up once, in the menus it names.
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects the entry"
[ -z "$report" ] || fail "desktop-file-validate reports: $report"

exec_line=$(desktop_value "$entry" Exec)
program=${exec_line%% *}
[ -x "$prefix/bin/$program" ] || fail "Exec=$exec_line names no installed program in bin/"

icon=$(desktop_value "$entry" Icon)
case $icon in
    */*) fail "Icon=$icon is a path; the menu should find the icon by name in the theme" ;;
esac
[ -f "$prefix/share/icons/hicolor/48x48/apps/$icon.png" ] ||
    fail "Icon=$icon has no 48x48 PNG in the hicolor theme"

for key in Name Comment GenericName; do
    [ -n "$(desktop_value "$entry" "$key")" ] || fail "$key has no English text"
    [ -n "$(desktop_value "$entry" "$key\[zh_CN\]")" ] || fail "$key has no Chinese text"
done

categories=$(desktop_value "$entry" Categories)
case ";$categories" in
    *";Graphics;"* | *";Utility;"*) ;;
    *) fail "Categories=$categories has neither Graphics nor Utility" ;;
esac

[ "$(desktop_value "$entry" Terminal)" = false ] || fail "the entry must not ask for a terminal"

# The launchers' right-click menu starts a recognition.
action_value() {
    sed -n '/^\[Desktop Action recognise\]/,/^\[/{s/^'"$1"'=//p}' "$entry" | head -n 1
}
case ";$(desktop_value "$entry" Actions)" in
    *";recognise;"*) ;;
    *) fail "Actions= does not list the action recognise" ;;
esac
[ "$(action_value Exec)" = "$program --recognise" ] ||
    fail "the action recognise runs '$(action_value Exec)', not '$program --recognise'"
[ "$(action_value 'Name\[zh_CN\]')" = 识别屏幕文字 ] || fail "the action recognise is not named 识别屏幕文字"
[ -n "$(action_value Name)" ] || fail "the action recognise has no English name"
finish
