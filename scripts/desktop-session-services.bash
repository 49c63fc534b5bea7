# shellcheck shell=bash disable=SC2154
# The parts that the headless desktop sessions of the tests share
# (scripts/gnome-test-services, scripts/kde-test-services): sourced, with
# $dir the session's folder, $user its user and $services the names of the
# processes it starts (each id kept in DIR/NAME.pid), in the order to stop.

wait_for() {  # seconds, command...
    local limit=$1; shift
    local end=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < end)) || { echo "$(basename "$0"): gave up waiting for: $*" >&2; return 1; }
        local service
        for service in "${services[@]}"; do
            alive "$service" || {
                echo "$(basename "$0"): $service ended: $(tail -5 "$dir/$service.log" 2>/dev/null)" >&2
                return 1
            }
        done
        sleep 0.05
    done
}

alive() {  # service whose id is in DIR/NAME.pid, if started
    [[ ! -f "$dir/$1.pid" ]] || kill -0 "$(cat "$dir/$1.pid")" 2>/dev/null
}

bus_has() {  # name
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q true
}

# A command, not a function: a function put in the background runs in a
# subshell, whose id is then not the service's.
as_user=(setpriv --reuid="$user" --regid=nogroup --clear-groups)

bus_config() {  # type, socket, service folder or nothing
    cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <listen>unix:path=$2</listen>
  <auth>EXTERNAL</auth>
  ${3:+<servicedir>$3</servicedir>}
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}

# The folders of a session of $user, a session bus of that user that admits
# root too (for tools), whose service folder holds only the given services
# (started on demand without systemd, so that every other service is
# started by the script and a stopped one stays stopped). Exports the
# session's HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME and bus.
start_session_bus() {  # D-Bus service names...
    mkdir -p "$dir/home" "$dir/runtime" "$dir/config" "$dir/portals" "$dir/state" "$dir/services"
    local service
    for service in "$@"; do
        grep -v '^SystemdService=' "/usr/share/dbus-1/services/$service.service" >"$dir/services/$service.service"
    done
    chmod 700 "$dir/runtime"
    # The compositor puts Xwayland's socket there only when the folder has
    # the usual owner and mode (a session as another user may have made it
    # its own).
    mkdir -p /tmp/.X11-unix
    chown root:root /tmp/.X11-unix
    chmod 1777 /tmp/.X11-unix
    chown -R "$user" "$dir/home" "$dir/runtime" "$dir/config" "$dir/state"
    chmod 777 "$dir"

    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config"
    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
    bus_config session "$dir/runtime/bus" "$dir/services" >"$dir/bus.conf"
    "${as_user[@]}" dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid=1 >"$dir/dbus.pid"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/bus"
}

start_pipewire() {
    "${as_user[@]}" pipewire >"$dir/pipewire.log" 2>&1 &
    echo $! >"$dir/pipewire.pid"
    wait_for 10 test -S "$dir/runtime/pipewire-0"
    "${as_user[@]}" wireplumber >"$dir/wireplumber.log" 2>&1 &
    echo $! >"$dir/wireplumber.pid"
}

stop() {
    local p pids=()
    for p in "${services[@]}"; do
        [[ -f "$dir/$p.pid" ]] && pids+=("$(cat "$dir/$p.pid")")
    done
    # And every other process of this session (a compositor that started
    # itself again, an Xwayland whose compositor died, services the bus
    # started): those whose runtime folder is the session's, but never this
    # script or the shell that runs it, which may have the session's
    # environment.
    local environ pid ancestors=" " up=$$
    while ((up > 1)); do
        ancestors+="$up "
        up=$(awk '/^PPid:/ {print $2}' "/proc/$up/status")
    done
    for environ in /proc/[0-9]*/environ; do
        pid=$(basename "$(dirname "$environ")")
        [[ $ancestors == *" $pid "* || $pid == "$BASHPID" ]] && continue
        grep -qzx "XDG_RUNTIME_DIR=$dir/runtime" "$environ" 2>/dev/null && pids+=("$pid")
    done
    ((${#pids[@]})) || return 0
    kill "${pids[@]}" 2>/dev/null || true
    # A compositor busy with a dialog may not heed the request: it is killed
    # after a few seconds, so that no session outlives its test.
    local end=$((SECONDS + 5))
    while ((SECONDS < end)) && running "${pids[@]}"; do sleep 0.1; done
    kill -KILL "${pids[@]}" 2>/dev/null || true
}

running() {  # pids: whether any has not ended (a zombie has)
    local pid
    for pid in "$@"; do
        [[ -r /proc/$pid/stat && $(cut -d' ' -f3 "/proc/$pid/stat") != Z ]] && return 0
    done
    return 1
}
