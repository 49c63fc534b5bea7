// Serves org.kavlin.Clicks from inside GNOME Shell: every press and release
// of a mouse button, wherever it lands (native Wayland windows, X clients,
// the shell itself), sent to each program that asked for them, and to no
// one else.
//
// Mutter hands presses over its Wayland clients to them before any filter
// or captured-event handler of the shell sees them. Its core idle monitor
// does see each: the user-active watch runs while mutter still handles the
// event that woke it, so the current event inside the watch is that event.
// The watch fires once; it is armed again before anything else, so that no
// event is missed in between. Nothing is armed while no one watches.

const CLICKS_BUS_NAME = 'org.kavlin.Clicks';
const CLICKS_OBJECT_PATH = '/org/kavlin/Clicks';
const CLICKS_INTERFACE = 'org.kavlin.Clicks';
const CLICKS_VERSION = 1;
const CLICKS_XML = `<node>
  <interface name="${CLICKS_INTERFACE}">
    <method name="Watch"><arg type="u" name="version" direction="out"/></method>
    <method name="Unwatch"/>
    <signal name="Button">
      <arg type="u" name="button"/>
      <arg type="b" name="pressed"/>
      <arg type="d" name="x"/>
      <arg type="d" name="y"/>
      <arg type="t" name="time"/>
    </signal>
  </interface>
</node>`;

// X buttons 4 to 7 are the scroll wheel.
function isWheel(button) {
    return button >= 4 && button <= 7;
}

// Clutter gives an event's time in milliseconds of CLOCK_MONOTONIC cut to 32
// bits (the microseconds are 0 for virtual devices): taken back to the
// moment it names within the last 49 days, in microseconds.
function eventMicroseconds(event) {
    const micro = typeof event.get_time_us === 'function' ? event.get_time_us() : 0;
    if (micro > 0)
        return micro;
    const nowMs = Math.floor(GLib.get_monotonic_time() / 1000);
    let ageMs = ((nowMs - event.get_time()) % 0x100000000 + 0x100000000) % 0x100000000;
    // A moment a hair ahead of now, from the rounding, is not 49 days ago.
    if (ageMs >= 0x80000000)
        ageMs -= 0x100000000;
    return (nowMs - ageMs) * 1000;
}

class ClicksService {
    enable() {
        this._bus = Gio.DBus.session;
        // Each watcher's unique name, with the id of the watch on its name
        // that forgets it when it leaves the bus.
        this._watchers = new Map();
        this._activeWatch = 0;
        this._monitor = global.backend.get_core_idle_monitor();
        this._exported = Gio.DBusExportedObject.wrapJSObject(CLICKS_XML, this);
        this._exported.export(this._bus, CLICKS_OBJECT_PATH);
        this._ownerId = Gio.bus_own_name_on_connection(this._bus, CLICKS_BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._ownerId);
        this._exported.unexport();
        for (const name of [...this._watchers.keys()])
            this._forget(name);
        this._exported = null;
        this._monitor = null;
        this._bus = null;
    }

    WatchAsync(_parameters, invocation) {
        const name = invocation.get_sender();
        if (!this._watchers.has(name)) {
            // Called at once when the name has already gone.
            const id = Gio.bus_watch_name_on_connection(this._bus, name, Gio.BusNameWatcherFlags.NONE,
                null, () => this._forget(name));
            this._watchers.set(name, id);
        }
        this._arm();
        invocation.return_value(new GLib.Variant('(u)', [CLICKS_VERSION]));
    }

    UnwatchAsync(_parameters, invocation) {
        this._forget(invocation.get_sender());
        invocation.return_value(null);
    }

    _forget(name) {
        const id = this._watchers.get(name);
        if (id === undefined)
            return;
        Gio.bus_unwatch_name(id);
        this._watchers.delete(name);
        if (this._watchers.size === 0 && this._activeWatch) {
            this._monitor.remove_watch(this._activeWatch);
            this._activeWatch = 0;
        }
    }

    _arm() {
        if (!this._activeWatch)
            this._activeWatch = this._monitor.add_user_active_watch(() => this._onUserActive());
    }

    _onUserActive() {
        this._activeWatch = 0;
        if (this._watchers.size === 0)
            return;
        this._arm();
        const event = Clutter.get_current_event();
        if (!event)
            return;
        const type = event.type();
        if (type !== Clutter.EventType.BUTTON_PRESS && type !== Clutter.EventType.BUTTON_RELEASE)
            return;
        const button = event.get_button();
        if (button === 0 || isWheel(button))
            return;
        const [x, y] = event.get_coords();
        const change = new GLib.Variant('(ubddt)',
            [button, type === Clutter.EventType.BUTTON_PRESS, x, y, eventMicroseconds(event)]);
        for (const name of this._watchers.keys())
            this._bus.emit_signal(name, CLICKS_OBJECT_PATH, CLICKS_INTERFACE, 'Button', change);
    }
}
