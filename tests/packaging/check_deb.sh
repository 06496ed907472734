#!/usr/bin/env bash
# Builds the Debian package from the build tree with CPack, checks its control fields and
# contents, extracts it into a fresh root (dpkg -x), and starts the program from there:
# its window comes up with its icon, and its help link opens the help page of that root.
source "$(dirname "$0")/common.sh"
for tool in cpack:cmake dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev readelf:binutils xdotool:xdotool xprop:x11-utils; do
    need_tool "${tool%%:*}" "${tool##*:}"
done

# The program needs an X display; ctest runs under xvfb-run, a bare run gets one here.
if [ -z "${DISPLAY:-}" ]; then
    need_tool xvfb-run xvfb
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

work=$(mktemp -d)
program_pid=
cleanup() {
    if [ -n "$program_pid" ]; then
        kill "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# --- build the package -------------------------------------------------------------------
if ! cpack --config "$OCRSNAP_BUILD_DIR/CPackConfig.cmake" -G DEB -B "$work/out" \
    >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack could not build the package"
    finish
fi
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "cpack made ${#debs[@]} .deb files"; finish; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ocrsnap ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$OCRSNAP_VERSION" ] || fail "Version is '$(field Version)', not $OCRSNAP_VERSION"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
# The package names of Depends, without versions; alternatives count as named.
depended=" $(sed -E 's/\([^)]*\)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "

# --- contents, extracted into a fresh root --------------------------------------------------
root=$work/root
dpkg -x "$deb" "$root"
for path in bin/ocrsnap share/applications/ocrsnap.desktop \
    share/metainfo/io.github.ocrsnap.metainfo.xml share/icons/hicolor/48x48/apps/ocrsnap.png \
    share/man/man1/ocrsnap.1.gz share/doc/ocrsnap/help.html share/doc/ocrsnap/README.md; do
    [ -f "$root/usr/$path" ] || fail "the package lacks /usr/$path"
done
program=$root/usr/bin/ocrsnap
[ -x "$program" ] || finish
if readelf -S "$program" | grep -q '\.debug_info'; then
    fail "the packaged program still carries its debug information"
fi

# Every library the program links is found, and the package that holds it is declared.
owner_of() {
    local path=$1 candidates=("$1")
    case $path in
        /usr/*) candidates+=("${path#/usr}") ;;
        *) candidates+=("/usr$path") ;;
    esac
    for candidate in "${candidates[@]}" "$(readlink -f "$path")"; do
        dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 && return 0
    done
    return 1
}
libraries=$(ldd "$program")
if grep -q 'not found' <<<"$libraries"; then
    fail "libraries not found: $(grep 'not found' <<<"$libraries" | tr -s ' \t' ' ')"
fi
for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v lib="$soname" '$1 == lib && $2 == "=>" { print $3 }' <<<"$libraries")
    [ -n "$path" ] || continue
    package=$(owner_of "$path") || { fail "no Debian package holds $path"; continue; }
    [[ $depended == *" $package "* ]] || fail "$soname comes from $package, which Depends lacks"
done

# --- start the program from the root --------------------------------------------------------
# A stand-in for the desktop's opener records what the help link asks to open. The
# provider address is a closed port on this machine, so the start-up token request fails
# at once and goes nowhere; settings go to a folder of this test.
mkdir -p "$work/bin" "$work/config"
cat >"$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$@" >"$work/opened.tmp" && mv "$work/opened.tmp" "$work/opened"
STUB
chmod +x "$work/bin/xdg-open"

(
    cd "$work"
    unset DBUS_SESSION_BUS_ADDRESS OCRSNAP_DEFAULT_API_KEY OCRSNAP_DEFAULT_SECRET_KEY
    export PATH=$work/bin:$PATH XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb \
        OCRSNAP_PROVIDER_HOST=127.0.0.1:9
    exec "$program"
) >"$work/program.log" 2>&1 &
program_pid=$!

# Fails the test with the program's output when the program has ended.
expect_running() {
    kill -0 "$program_pid" 2>/dev/null && return 0
    wait "$program_pid" && status=0 || status=$?
    program_pid=
    cat "$work/program.log" >&2
    fail "the program ended (exit status $status) $1"
    finish
}

window=
for _ in $(seq 150); do
    expect_running "before its window appeared"
    window=$(xdotool search --onlyvisible --pid "$program_pid" --name 'OCR' 2>/dev/null |
        head -n 1) || true
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { fail "no window of the program appeared within 30 s"; finish; }
sleep 1
expect_running "within a second of showing its window"

# The window manager matches the window to the menu entry by its class.
wm_class=$(xprop -id "$window" WM_CLASS)
wanted_class=$(desktop_value "$root/usr/share/applications/ocrsnap.desktop" StartupWMClass)
[[ $wm_class == *"\"$wanted_class\""* ]] ||
    fail "the window's $wm_class does not match StartupWMClass=$wanted_class"

icon=$(xprop -id "$window" _NET_WM_ICON | head -n 2)
[[ $icon == *"Icon (48 x 48)"* ]] || fail "the window has no 48x48 icon: $icon"

# The help link: the label "点我申请百度OCR密钥" at (571, 316), 156 x 13, in the window.
xdotool mousemove --window "$window" 649 322 click 1
for _ in $(seq 50); do
    [ -f "$work/opened" ] && break
    sleep 0.1
done
if [ -f "$work/opened" ]; then
    opened=$(head -n 1 "$work/opened")
    help=$root/usr/share/doc/ocrsnap/help.html
    [ "$opened" = "file://$help" ] || fail "the help link opened '$opened', not file://$help"
else
    fail "the help link opened nothing within 5 s"
fi

expect_running "while it was used"
finish
