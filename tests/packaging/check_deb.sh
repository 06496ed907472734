#!/usr/bin/env bash
# Builds the Debian package from the build tree with CPack, checks its control fields and
# contents, extracts it into a fresh root (dpkg -x), and starts the program from there:
# its window comes up with its icon, and its help link opens the help page of that root.
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
for tool in cpack:cmake dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev readelf:binutils xdotool:xdotool \
    xprop:x11-utils; do
    need_tool "${tool%%:*}" "${tool##*:}"
done

need_tool Xvfb xvfb

work=$(mktemp -d)
program_pid=
xvfb_pid=
cleanup() {
    for pid in $program_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The program runs on an X server of this test alone, so that no window of a test running
# beside it covers the help link that this test clicks. Xvfb picks a free display number
# itself and writes it out (-displayfd).
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; finish; }
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

# --- build the package -------------------------------------------------------------------
if ! cpack --config "$OCRSNAP_BUILD_DIR/CPackConfig.cmake" -G DEB -B "$work/out" \
    >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack could not build the package"
    finish
fi
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "cpack made no single .deb: ${debs[*]}"
    finish
fi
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
# The provider's system service runs the program the package installs.
unit=$root/usr/lib/systemd/system/ocrsnap-provider.service
if [ -x "$root/usr/bin/ocrsnap-provider" ]; then
    [ -f "$unit" ] || fail "the package lacks the provider's unit"
    [ -f "$root/usr/share/doc/ocrsnap/haproxy/ocrsnap-provider.cfg" ] ||
        fail "the package lacks the HAProxy configuration"
    grep -q '^ExecStart=/usr/bin/ocrsnap-provider ' "$unit" ||
        fail "the unit does not start /usr/bin/ocrsnap-provider"
fi
# The provider's PP-OCR model, with its licence, when the build made it.
if [ -d "$OCRSNAP_BUILD_DIR/ppocr" ]; then
    for file in ch_PP-OCRv4_rec.onnx ppocr_keys_v1.txt LICENSE README; do
        cmp -s "$OCRSNAP_BUILD_DIR/ppocr/$file" "$root/usr/share/ocrsnap/ppocr/$file" ||
            fail "the package lacks the build's /usr/share/ocrsnap/ppocr/$file"
    done
fi
program=$root/usr/bin/ocrsnap
[ -x "$program" ] || finish

# Every executable of the package is stripped and finds every library it links; the
# package that holds each of those libraries is declared in Depends.
declare -A needed_by # library path -> "executable soname"
for executable in "$root"/usr/bin/*; do
    [ "$(head -c 4 "$executable" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    name=$(basename "$executable")
    [ -f "$root/usr/share/man/man1/$name.1.gz" ] || fail "the package has no manual page $name(1)"
    if readelf -S "$executable" | grep -q '\.debug_info'; then
        fail "$name still carries its debug information"
    fi
    libraries=$(ldd "$executable")
    if grep -q 'not found' <<<"$libraries"; then
        fail "$name: libraries not found: $(grep 'not found' <<<"$libraries" | tr -s ' \t' ' ')"
    fi
    for soname in $(readelf -d "$executable" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path=$(awk -v lib="$soname" '$1 == lib && $2 == "=>" { print $3 }' <<<"$libraries")
        [ -n "$path" ] && needed_by[$(readlink -f "$path")]="$name $soname"
    done
done

# dpkg records a library under /lib or /usr/lib, whichever its package ships, while the
# loader may find it through the other (merged /usr): ask for both in one query.
declare -A owner # library path without /usr -> package
queries=()
for path in "${!needed_by[@]}"; do
    queries+=("${path#/usr}" "/usr${path#/usr}")
done
while IFS= read -r line; do
    [[ $line == diversion* ]] && continue
    package=${line%%:*}
    path=${line#*: }
    owner[${path#/usr}]=$package
done < <(dpkg -S "${queries[@]}" 2>/dev/null || true)
for path in "${!needed_by[@]}"; do
    read -r name soname <<<"${needed_by[$path]}"
    package=${owner[${path#/usr}]:-}
    if [ -z "$package" ]; then
        fail "$name links $soname ($path), which no Debian package holds"
    elif [[ $depended != *" $package "* ]]; then
        fail "$name links $soname from $package, which Depends lacks"
    fi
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
    cd "$work" || exit 1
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

icons=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' || true)
[[ $icons == *"Icon (48 x 48)"* ]] || fail "the window has no 48x48 icon: ${icons:-none}"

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

# The local provider, when packaged, starts from the root too: it finds its Tesseract
# models, listens, and stops on SIGTERM.
provider=$root/usr/bin/ocrsnap-provider
if [ -x "$provider" ]; then
    "$provider" --port 0 --data-dir "$work/provider" --ready-file "$work/provider.ready" \
        >"$work/provider.log" 2>&1 &
    provider_pid=$!
    for _ in $(seq 100); do
        [ -f "$work/provider.ready" ] && break
        kill -0 "$provider_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -f "$work/provider.ready" ]; then
        kill "$provider_pid"
        wait "$provider_pid" || fail "ocrsnap-provider did not end cleanly on SIGTERM"
    else
        kill "$provider_pid" 2>/dev/null || true
        wait "$provider_pid" 2>/dev/null || true
        cat "$work/provider.log" >&2
        fail "ocrsnap-provider from the package did not start listening within 10 s"
    fi
fi
finish
