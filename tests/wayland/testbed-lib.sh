# Shared parts of the Wayland test-beds, sourced by testbed-sway and testbed-gnome.
#
# A bed runs a headless compositor with its desktop portal for one command and stops
# everything it started afterwards. Run as root, it runs the compositor and the command as
# the unprivileged user ocrsnap-test (made on first use; compositors refuse to run as
# root); run as another user, it runs them as that user. Either way the bed has its own
# runtime folder, home folder, session bus and PipeWire, all in one throwaway folder.
#
# Only one bed runs at a time on a machine (a lock in the temporary folder): the test user
# and the wlroots portal's fixed picture file /tmp/out.png are shared.

set -euo pipefail

BedUser=ocrsnap-test
bed_pids=()       # daemons the bed started, stopped in reverse order
bed_env=()        # NAME=value pairs every program of the bed gets
bed_command_pid=
bed_dir=
bed_owner=
bed_verbose=${OCRSNAP_TESTBED_VERBOSE:-0}

bed_started_ms=$(date +%s%3N)
bed_log() {
    [ "$bed_verbose" = 1 ] || return 0
    local ms=$(($(date +%s%3N) - bed_started_ms))
    printf 'testbed: [%d.%03d s] %s\n' $((ms / 1000)) $((ms % 1000)) "$*" >&2
}
bed_die() {
    echo "testbed: $*" >&2
    bed_show_logs
    exit 2
}

# The logs of the daemons, shown when the bed fails.
bed_show_logs() {
    [ -n "$bed_dir" ] && [ -d "$bed_dir/log" ] || return 0
    local log
    for log in "$bed_dir"/log/*; do
        [ -s "$log" ] || continue
        echo "---- $(basename "$log") (last lines)" >&2
        tail -n 30 "$log" >&2
    done
}

# Milliseconds since the epoch, for bounded waits.
bed_now_ms() { date +%s%3N; }

# bed_wait SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails with
# "no WHAT after SECONDS s" when it has not succeeded in time.
bed_wait() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$(($(bed_now_ms) + seconds * 1000))
    until "$@" >/dev/null 2>&1; do
        if [ "$(bed_now_ms)" -ge "$deadline" ]; then
            bed_die "no $what after $seconds s"
        fi
        sleep 0.1
    done
}

# Runs a program as the bed's user with the bed's environment; it does not get the lock.
bed_as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid="$BedUser" --regid="$BedUser" --init-groups -- \
            env "${bed_env[@]}" "$@" {bed_lock_fd}>&-
    else
        env "${bed_env[@]}" "$@" {bed_lock_fd}>&-
    fi
}

# The same in the background, as a process that is the program itself (its pid is $!).
bed_spawn() {
    (
        exec {bed_lock_fd}>&-
        if [ "$(id -u)" -eq 0 ]; then
            exec setpriv --reuid="$BedUser" --regid="$BedUser" --init-groups -- \
                env "${bed_env[@]}" "$@"
        fi
        exec env "${bed_env[@]}" "$@"
    ) &
}

# Starts a daemon as the bed's user in the background, its output in log/NAME.
bed_start() {
    local name=$1
    shift
    bed_spawn "$@" >"$bed_dir/log/$name" 2>&1
    bed_pids+=("$!")
    bed_log "started $name (pid $!)"
}

# Makes the test user, takes the machine's bed lock and lays out the bed's folder:
#   run/  XDG_RUNTIME_DIR (0700)    home/  HOME    log/  daemon output    pictures/
bed_prepare() {
    local lock=${TMPDIR:-/tmp}/ocrsnap-testbed-$(id -u).lock
    exec {bed_lock_fd}>>"$lock"
    flock -w 600 "$bed_lock_fd" || bed_die "another test-bed still runs after 600 s ($lock)"
    bed_log "has the lock"

    # The caller's display and bus are not the bed's.
    unset DISPLAY WAYLAND_DISPLAY SWAYSOCK XAUTHORITY DBUS_SESSION_BUS_ADDRESS \
        DBUS_SYSTEM_BUS_ADDRESS XDG_RUNTIME_DIR XDG_SESSION_TYPE XDG_CURRENT_DESKTOP \
        XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME

    local owner
    if [ "$(id -u)" -eq 0 ]; then
        if ! id -u "$BedUser" >/dev/null 2>&1; then
            useradd --system --user-group --home-dir /nonexistent --no-create-home \
                --shell /usr/sbin/nologin "$BedUser" || bed_die "cannot make the user $BedUser"
        fi
        owner=$BedUser
        bed_owner=$owner
        bed_sweep_user # what an interrupted bed may have left
        # X servers of the bed (XWayland) make their sockets here; a folder made by the
        # bed's user would keep other users' X servers out.
        mkdir -p /tmp/.X11-unix
        chown root:root /tmp/.X11-unix
        chmod 1777 /tmp/.X11-unix
    else
        owner=$(id -un)
    fi

    bed_owner=$owner
    bed_dir=$(mktemp -d "${TMPDIR:-/tmp}/ocrsnap-testbed.XXXXXX")
    chmod 755 "$bed_dir"
    mkdir -p "$bed_dir/run" "$bed_dir/home" "$bed_dir/log" "$bed_dir/pictures"
    chmod 700 "$bed_dir/run" "$bed_dir/home"
    chown "$owner:" "$bed_dir/run" "$bed_dir/home"
    trap bed_stop EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    bed_env=(
        "HOME=$bed_dir/home"
        "USER=$owner"
        "LOGNAME=$owner"
        "XDG_RUNTIME_DIR=$bed_dir/run"
        "XDG_CONFIG_HOME=$bed_dir/home/.config"
        "XDG_DATA_HOME=$bed_dir/home/.local/share"
        "XDG_CACHE_HOME=$bed_dir/home/.cache"
        "XDG_STATE_HOME=$bed_dir/home/.local/state"
        "XDG_SESSION_TYPE=wayland"
        "DBUS_SESSION_BUS_ADDRESS=unix:path=$bed_dir/run/bus"
        "OCRSNAP_TESTBED_DIR=$bed_dir"
        # GTK programs (the gtk portal) would wait for an accessibility bus.
        "NO_AT_BRIDGE=1"
        "GTK_A11Y=none"
    )
}

# Copies the pictures given with --picture where the bed's user can read them and names
# them in OCRSNAP_TESTBED_PICTURES (colon-separated, in the order of the outputs).
bed_take_pictures() {
    local list="" i=1 picture
    for picture in "$@"; do
        [ -r "$picture" ] || bed_die "cannot read the picture $picture"
        cp "$picture" "$bed_dir/pictures/$i.png"
        chmod 644 "$bed_dir/pictures/$i.png"
        list+="${list:+:}$bed_dir/pictures/$i.png"
        i=$((i + 1))
    done
    bed_env+=("OCRSNAP_TESTBED_PICTURES=$list")
}

# Lets the portal see only these backends (names of /usr/share/xdg-desktop-portal/portals/
# files without .portal), so a desktop's portal is not tried on another desktop's bed.
bed_choose_portals() {
    local name
    mkdir -p "$bed_dir/portals"
    for name in "$@"; do
        cp "/usr/share/xdg-desktop-portal/portals/$name.portal" "$bed_dir/portals/" ||
            bed_die "the portal backend $name is missing (scripts/deps)"
    done
    chmod -R a+rX "$bed_dir/portals"
    bed_env+=("XDG_DESKTOP_PORTAL_DIR=$bed_dir/portals")
}

# Starts a bus of the bed: `session BUS-SERVICE...` with those D-Bus services of the
# desktop (names of /usr/share/dbus-1/services files without .service; none: no services
# at all), `session all` with every service, or `system`, an empty stand-in for the system
# bus.
bed_start_bus() {
    local kind=$1 socket config name
    shift
    socket=$bed_dir/run/$([ "$kind" = system ] && echo sysbus || echo bus)
    config=$bed_dir/$kind-bus.conf
    mkdir -p "$bed_dir/services"
    {
        echo '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
        echo ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
        echo '<busconfig>'
        echo "  <type>$kind</type>"
        echo "  <listen>unix:path=$socket</listen>"
        echo '  <auth>EXTERNAL</auth>'
        echo '  <policy context="default">'
        echo '    <allow send_destination="*" eavesdrop="true"/>'
        echo '    <allow eavesdrop="true"/>'
        echo '    <allow own="*"/>'
        echo '  </policy>'
        if [ "$kind" = session ] && [ "${1:-}" = all ]; then
            echo '  <standard_session_servicedirs/>'
        elif [ "$kind" = session ]; then
            echo "  <servicedir>$bed_dir/services</servicedir>"
        fi
        echo '</busconfig>'
    } >"$config"
    if [ "$kind" = session ] && [ "${1:-}" != all ]; then
        for name in "$@"; do
            cp "/usr/share/dbus-1/services/$name.service" "$bed_dir/services/" ||
                bed_die "the D-Bus service $name is missing (scripts/deps)"
        done
    fi
    chmod -R a+rX "$config" "$bed_dir/services"
    bed_start "$kind-bus" dbus-daemon --nofork --nopidfile --config-file="$config"
    bed_wait 10 "$kind bus" test -S "$socket"
    if [ "$kind" = system ]; then
        bed_env+=("DBUS_SYSTEM_BUS_ADDRESS=unix:path=$socket")
    fi
}

# Starts PipeWire (the portals and Mutter's screen casts need a running daemon).
bed_start_pipewire() {
    bed_start pipewire pipewire
    bed_wait 10 "PipeWire socket" test -S "$bed_dir/run/pipewire-0"
}

# bed_call DEST PATH METHOD ARGS...: a D-Bus call on the bed's session bus, bounded.
bed_call() {
    local dest=$1 path=$2 method=$3
    shift 3
    bed_as_user dbus-send --session --print-reply=literal --reply-timeout=30000 \
        --dest="$dest" "$path" "$method" "$@"
}

bed_has_name() {
    bed_call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
        string:"$1" | grep -q true
}

# Waits until the portal offers org.freedesktop.portal.Screenshot (it is started on demand
# with its backends; a missing backend shows here rather than in a test). Now and then the
# portal's own start stalls for D-Bus's default 25 s before it answers.
bed_wait_for_portal() {
    local deadline=$(($(bed_now_ms) + 60000))
    until bed_call org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
        org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.Screenshot \
        string:version >"$bed_dir/log/portal-version" 2>&1; do
        [ "$(bed_now_ms)" -ge "$deadline" ] &&
            bed_die "the portal offers no Screenshot interface: $(cat "$bed_dir/log/portal-version")"
        sleep 0.2
    done
    bed_log "portal Screenshot $(tr -s ' \n' ' ' <"$bed_dir/log/portal-version")"
}

# Runs the command as the bed's user with the bed's environment and returns its status.
bed_run_command() {
    bed_log "running: $*"
    local status=0
    bed_spawn "$@"
    bed_command_pid=$!
    wait "$bed_command_pid" || status=$?
    bed_command_pid=
    return "$status"
}

# Pids of the programs connected to a bus of the bed (services it started on demand).
bed_bus_peers() {
    local names name
    names=$(bed_as_user dbus-send --bus="$1" --print-reply=literal --reply-timeout=2000 \
        --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames \
        2>/dev/null) || return 0
    for name in $names; do
        case $name in
        :*) bed_as_user dbus-send --bus="$1" --print-reply=literal --reply-timeout=2000 \
            --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.GetConnectionUnixProcessID string:"$name" 2>/dev/null |
            awk '{print $2}' || true ;;
        esac
    done
}

# Ends the processes of the test user one by one (only when the bed runs them as
# ocrsnap-test, which nothing else uses, and under the bed's lock).
bed_sweep_user() {
    local pids
    read -r -a pids <<<"$(ps -u "$BedUser" -o pid= 2>/dev/null | tr "\n" " ")"
    bed_end ${pids[@]+"${pids[@]}"}
    bed_remove_x_files
}

# The sockets and lock files that the bed's X servers left in /tmp.
bed_remove_x_files() {
    local file
    for file in /tmp/.X11-unix/X* /tmp/.X*-lock; do
        [ -e "$file" ] && [ "$(stat -c %U "$file")" = "$bed_owner" ] && rm -f "$file"
    done
    return 0
}

# True while a process runs (a child that has ended but was not reaped yet does not).
bed_alive() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [[ $state != Z* ]]
}

# Ends a list of processes: TERM, up to three seconds to go, then KILL.
bed_end() {
    [ $# -gt 0 ] || return 0
    kill -TERM "$@" 2>/dev/null || true
    local deadline=$(($(bed_now_ms) + 3000)) pid alive
    while :; do
        alive=()
        for pid in "$@"; do bed_alive "$pid" && alive+=("$pid"); done
        [ ${#alive[@]} -eq 0 ] && break
        if [ "$(bed_now_ms)" -ge "$deadline" ]; then
            kill -KILL "${alive[@]}" 2>/dev/null || true
            break
        fi
        sleep 0.1
    done
}

bed_stop() {
    local status=$?
    trap - EXIT
    set +e
    bed_log "stopping (status $status)"
    [ -n "$bed_command_pid" ] && bed_end "$bed_command_pid"
    if [ -n "$bed_dir" ]; then
        local peers=() bus
        for bus in "unix:path=$bed_dir/run/bus" "unix:path=$bed_dir/run/sysbus"; do
            [ -S "${bus#unix:path=}" ] && peers+=($(bed_bus_peers "$bus"))
        done
        # The bus's own helpers first, then the daemons in the reverse order of their start.
        local daemons=() i
        for ((i = ${#bed_pids[@]} - 1; i >= 0; i--)); do daemons+=("${bed_pids[i]}"); done
        bed_end "${peers[@]}"
        bed_end "${daemons[@]}"
        wait 2>/dev/null
        [ "$(id -u)" -eq 0 ] && bed_sweep_user
        [ "$status" -ne 0 ] && [ "$status" -ne 2 ] && [ "$bed_verbose" = 1 ] && bed_show_logs
        # The wlroots portal's picture, when it is the bed's.
        if [ -f /tmp/out.png ] && [ "$(stat -c %U /tmp/out.png)" = "$bed_owner" ]; then
            rm -f /tmp/out.png
        fi
        rm -rf "$bed_dir"
    fi
    bed_log "stopped"
    exit "$status"
}
